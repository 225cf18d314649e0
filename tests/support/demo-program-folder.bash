# Fills a program folder with what the desktop program's pictures and
# end-to-end runs show (sourced, not run): the categories "Music" and
# "Programs", and downloads in different states with their part files.
#   prepare_program_folder HOME FILES
# HOME is the program folder (KALVO_HOME), FILES the folder of the final files.

write_record() {  # DIR STEM URL LOCAL STATUS SIZE [CATEGORY]
  cat > "$1/$2.dat" <<REC
[Options]
URL=$3
LocalFileName=$4
Status=$5
FileSize=$6
Category=${7:-}
REC
}

prepare_program_folder() {
  local home=$1 files=$2 partial=$1/"Partial Downloads"
  mkdir -p "$partial" "$files"
  printf 'Music\tmp3 ogg\tNo\t\tNo\r\nPrograms\texe zip\tNo\t\tYes\r\n' > "$home/cat.dat"
  write_record "$partial" PAUSED01 http://example.org/debian-12-netinst.iso "$files/debian-12-netinst.iso" Paused 658505728
  head -c 200000 /dev/zero > "$partial/PAUSED01.0"
  write_record "$partial" SONG0001 http://example.org/concert.ogg "$files/concert.ogg" Paused 5242880 Music
  head -c 70000 /dev/zero > "$partial/SONG0001.0"
  write_record "$partial" QUEUED01 ftp://example.org/pub/tools.zip "$files/tools.zip" Queued 1048576 Programs
  write_record "$partial" NOTFOUND http://example.org/missing.pdf "$files/missing.pdf" "File not found" 0
  printf 'done' > "$files/manual.pdf"
  write_record "$partial" DONE0001 http://example.org/manual.pdf "$files/manual.pdf" Done 4
}
