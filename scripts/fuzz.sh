#!/bin/sh
# Fuzzes the ZIP reader and its decoders, and the HTTP chunk and header value
# parsers, with libFuzzer (clang), each target for SECONDS (default 60). New
# interesting inputs go to a scratch corpus; crashing inputs are left as
# crash-* files in the scratch folder.
#   scripts/fuzz.sh [SECONDS] [TARGET...]   targets: inflate unshrink explode zip chunks headers
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-inflate unshrink explode zip chunks headers}
work=${FUZZ_WORK:-/tmp/kalvo-fuzz}
mkdir -p "$work"
qt_flags=$(pkg-config --cflags --libs Qt6Core)
sources="$here/src/net/Crc32.cpp $here/src/net/ZipStreams.cpp $here/src/net/Huffman.cpp $here/src/net/Inflate.cpp
         $here/src/net/Unshrink.cpp $here/src/net/Explode.cpp $here/src/net/Zip.cpp $here/src/core/ReportError.cpp
         $here/src/net/HttpChunks.cpp $here/src/net/HttpHeaderValues.cpp
         $here/src/core/IndependentGeneralFunctions.cpp $here/src/core/Constants.cpp $here/src/core/AtomicFile.cpp
         $here/src/core/IniFile.cpp $here/src/platform/*.cpp"
# The program's data folders, as the build defines them.
defines="-DKALVO_SHARE_DIR=\"/usr/local/share/kalvo-downloader\" -DKALVO_SOURCE_DATA_DIR=\"$here/data\""
for target in $targets; do
    case $target in
        inflate) fn=FuzzInflate ;; unshrink) fn=FuzzUnshrink ;; explode) fn=FuzzExplode ;; zip) fn=FuzzZipArchive ;;
        chunks) fn=FuzzChunkDecoder ;; headers) fn=FuzzHeaderValues ;;
        *) echo "unknown target $target" >&2; exit 2 ;;
    esac
    bin="$work/fuzz_$target"
    clang++ -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -DKALVO_FUZZ_TARGET=$fn $defines \
        -I"$here/src" -I"$here/tests" $sources "$here/tests/net/fuzz/FuzzMain.cpp" $qt_flags -o "$bin"
    mkdir -p "$work/corpus-$target"
    (cd "$work" && "$bin" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 -timeout=10 \
        "$work/corpus-$target" "$here/tests/net/fuzz/corpus/$target")
done
