# Card images and simulated cards for shell scripts (benchmarks, demos),
# through the disk-tool stand-in. Source this file, then:
#
#   card_image /tmp/card.img 4D470001 [MIB] [FAT]   # mkfs.vfat -F FAT (32) -i SERIAL on MIB (64) MiB
#   card_put /tmp/card.img mg1.wav ./reel.wav         # mcopy into the root; before attaching only
#   card_attach /tmp/card.img MGCARD [--fixed] [--whole-disk]
#       # sets CARD_DISK (disk4), CARD_DEVICE (/dev/disk4s1), CARD_MOUNT (/Volumes/MGCARD)
#   card_detach_all                                   # every card this shell attached
#
# Put card_detach_all in the script's EXIT trap, so that the cards go when it
# fails too: trap 'card_detach_all; rm -rf "$work"' EXIT
# The stand-in is $TESSAL_DISKUTIL_TOOL, by default build/tools/diskutil/
# tessal-diskutil beside this checkout. Never put a volume name into an image
# (mkfs.vfat -n): the name is the stand-in's.

: "${TESSAL_DISKUTIL_TOOL:=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/build/tools/diskutil/tessal-diskutil}"
_card_attached=()

card_image() {
  local path=$1 serial=$2 mib=${3:-64} fat=${4:-32}
  rm -f "$path"
  truncate -s "${mib}M" "$path"
  /usr/sbin/mkfs.vfat -F "$fat" -i "$serial" "$path" >/dev/null
}

card_put() {
  /usr/bin/mcopy -i "$1" -o "$3" "::$2"
}

card_attach() {
  local image=$1 name=$2 line
  shift 2
  line=$("$TESSAL_DISKUTIL_TOOL" attach "$image" --name "$name" --owner $$ "$@") || return 1
  IFS=$'\t' read -r CARD_DISK CARD_DEVICE CARD_MOUNT <<<"$line"
  _card_attached+=("$CARD_DISK")
}

card_detach_all() {
  local disk
  for disk in "${_card_attached[@]}"; do
    "$TESSAL_DISKUTIL_TOOL" detach "/dev/$disk" || true
  done
  _card_attached=()
}
