#!/usr/bin/env python3
"""Turns the measurements of compare-peers.sh into the results table (Markdown).

Arguments: work folder, size of the large file in MiB, rate limit of case 2,
queue limit of case 3, machine line, versions text, date.
"""
import json
import statistics
import pathlib
import sys

work, size_mib, rate, jobs, machine, versions, date = sys.argv[1:8]
work = pathlib.Path(work)
gib_big = int(size_mib) / 1024
gib_small = 200 * 100 / 1024 / 1024

CASES = {
    "1": f"{size_mib} MiB, no limit",
    "2": f"{size_mib} MiB, nginx limit_rate {rate} per connection",
    "3": f"200 x 100 KiB, {jobs} at once",
    "4": f"{size_mib} MiB over https, no limit",
    "5": f"{size_mib} MiB over https, nginx limit_rate {rate} per connection",
    "6": f"200 x 100 KiB over https, {jobs} at once",
}
SMALL_CASES = {"3", "6"}
SMALL_FILES = 200


def timings(case, tool):
    """The hyperfine result of a program, or the runs of its rounds merged into one."""
    single = work / "json" / f"{case}-{tool}.json"
    if single.exists():
        return json.loads(single.read_text())["results"][0]
    runs = [json.loads(p.read_text())["results"][0] for p in (work / "json" / f"{case}-{tool}.rounds").glob("*.json")]
    return {
        "median": statistics.median(r["times"][0] for r in runs),
        "user": statistics.mean(r["user"] for r in runs),
        "system": statistics.mean(r["system"] for r in runs),
    }


def load(case, tool):
    result = timings(case, tool)
    rss = [int(line) for line in (work / "rss" / f"{case}-{tool}").read_text().split()]
    flushes = work / "flushes" / f"{case}-{tool}"
    return {
        "flushes": int(flushes.read_text()) / SMALL_FILES if flushes.exists() else None,
        "wall": result["median"],
        "cpu": result["user"] + result["system"],
        "rss_mb": max(rss) / 1024,
    }


rows = {}
for path in sorted((work / "json").glob("*-*")):
    case, tool = path.name.removesuffix(".json").removesuffix(".rounds").split("-", 1)
    rows.setdefault(case, {})[tool] = load(case, tool)

lines = [
    "# kalvo-dl against curl, wget, aria2 and axel",
    "",
    "Cases 4, 5 and 6 are over https (TLS 1.3, nginx's default ciphers); the other cases over http.",
    "",
    f"Measured {date} by `bench/compare-peers.sh` on loopback against nginx.",
    "",
    f"Machine: {machine}",
    "",
    "Versions:",
    "",
    versions,
    "",
    "Wall time is the median of the runs; CPU is user + system seconds (mean of the runs);",
    "peak RSS is the largest of the runs. The ratio is the wall time over the best peer's.",
    "Flushes per download: fsync, fdatasync and sync_file_range calls of one more run under strace,",
    "over the number of files (cases of small files only). In the cases of small files the programs",
    "take turns, one run each per round, so that each meets the disk in the same state.",
    "",
    "| case | program | wall s | ratio to best peer | CPU s | CPU s per GiB | peak RSS MB | flushes per download |",
    "|---|---|---:|---:|---:|---:|---:|---:|",
]
for case in sorted(rows):
    tools = rows[case]
    best_peer = min(v["wall"] for t, v in tools.items() if t != "kalvo-dl")
    gib = gib_small if case in SMALL_CASES else gib_big
    for tool, v in sorted(tools.items(), key=lambda item: (item[0] != "kalvo-dl", item[0])):
        lines.append(
            f"| {case}: {CASES[case]} | {tool} | {v['wall']:.2f} | {v['wall'] / best_peer:.2f} | "
            f"{v['cpu']:.2f} | {v['cpu'] / gib:.2f} | {v['rss_mb']:.1f} | "
            f"{'' if v['flushes'] is None else format(v['flushes'], '.2f')} |"
        )


def goal(text, reached):
    lines.append(f"- {'reached' if reached else 'NOT reached'}: {text}")


lines += ["", "Goals:", ""]
k = {case: tools.get("kalvo-dl") for case, tools in rows.items()}
if "2" in rows and k["2"]:
    r = rows["2"]
    goal(f"case 2 throughput at least aria2c -x4 -s4's ({r['aria2c']['wall'] / k['2']['wall']:.2f} x)",
         k["2"]["wall"] <= r["aria2c"]["wall"])
    goal(f"case 2 throughput at least 3.5 x curl's ({r['curl']['wall'] / k['2']['wall']:.2f} x)",
         r["curl"]["wall"] / k["2"]["wall"] >= 3.5)
if "1" in rows and k["1"]:
    ratio = k["1"]["wall"] / rows["1"]["curl"]["wall"]
    goal(f"case 1 wall time at most 1.3 x curl's ({ratio:.2f} x)", ratio <= 1.3)
if "4" in rows and k["4"]:
    ratio = k["4"]["wall"] / rows["4"]["aria2c"]["wall"]
    goal(f"case 4 (https) no slower than aria2c -x4 -s4 ({ratio:.2f} x)", ratio <= 1.0)
if "5" in rows and k["5"]:
    ratio = k["5"]["wall"] / rows["5"]["aria2c"]["wall"]
    goal(f"case 5 (https, 4 limited connections) no slower than aria2c -x4 -s4 ({ratio:.2f} x)", ratio <= 1.0)
for case in sorted(SMALL_CASES & rows.keys()):
    if not k[case]:
        continue
    ratio = k[case]["wall"] / rows[case]["aria2c"]["wall"]
    goal(f"case {case} no slower than aria2c -j {jobs} ({ratio:.2f} x)", ratio <= 1.0)
    if k[case]["flushes"] is not None:
        goal(f"case {case} at most 2 flushes per download ({k[case]['flushes']:.2f})", k[case]["flushes"] <= 2)
for case in sorted(rows):
    if k[case] and "aria2c" in rows[case]:
        ours, theirs = k[case]["cpu"], rows[case]["aria2c"]["cpu"]
        goal(f"case {case} CPU no higher than aria2's ({ours:.2f} s against {theirs:.2f} s)", ours <= theirs)
    if k[case]:
        goal(f"case {case} peak RSS under 30 MB ({k[case]['rss_mb']:.1f} MB)", k[case]["rss_mb"] < 30)
print("\n".join(lines))
