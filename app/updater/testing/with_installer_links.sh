#!/bin/sh
# Lays out installer folders that hold or are symbolic links, which a program
# under Wine cannot make itself (Wine shows a link to a folder as a directory
# reparse point, a link to a file as a plain file and a dangling one not at all),
# then runs COMMAND with QV_TEST_INSTALLER_LINKS naming the layout's root:
#
#   with_installer_links.sh ROOT COMMAND [ARGS...]
#
#   ROOT/temp/quelvorant-update-6666666666666666/link -> ROOT/canary-in
#   ROOT/temp/quelvorant-update-7777777777777777      -> ROOT/canary-top
#   ROOT/temp/quelvorant-update-8888888888888888/quelvorant-setup-0.2.0.exe
#                                                      -> ROOT/canary-file/canary.txt
#   ROOT/temp/quelvorant-update-9999999999999999/quelvorant-setup-0.2.0.exe
#                                                      -> ROOT/canary-file/missing.txt
#   ROOT/temp/quelvorant-update-c000000000000008/quelvorant-setup-0.2.0.exe
#             -> ROOT/temp/QUELVORANT-UPDATE-C000000000000008/quelvorant-setup-0.2.0.exe
#   ROOT/temp/quelvorant-update-c000000000000009/quelvorant-setup-0.2.0.exe
#             -> ROOT/TEMP/quelvorant-update-c000000000000009/quelvorant-setup-0.2.0.exe
#   ROOT/canary-in/canary.txt, ROOT/canary-top/canary.txt, ROOT/canary-file/canary.txt,
#   and the two targets above, each holding "canary"
set -eu
[ $# -ge 2 ] || { echo "usage: with_installer_links.sh ROOT COMMAND [ARGS...]" >&2; exit 2; }
root=$1
shift
case $root in /*) ;; *) root=$PWD/$root ;; esac
# rm does not follow the links: a run that went wrong left them, not their targets' content.
rm -rf "$root"
mkdir -p "$root/temp/quelvorant-update-6666666666666666" "$root/temp/quelvorant-update-8888888888888888" \
  "$root/temp/quelvorant-update-9999999999999999" "$root/canary-in" "$root/canary-top" "$root/canary-file"
for canary in canary-in canary-top canary-file; do echo canary >"$root/$canary/canary.txt"; done
ln -s "$root/canary-in" "$root/temp/quelvorant-update-6666666666666666/link"
ln -s "$root/canary-top" "$root/temp/quelvorant-update-7777777777777777"
ln -s "$root/canary-file/canary.txt" "$root/temp/quelvorant-update-8888888888888888/quelvorant-setup-0.2.0.exe"
ln -s "$root/canary-file/missing.txt" "$root/temp/quelvorant-update-9999999999999999/quelvorant-setup-0.2.0.exe"
# Differently cased copies: under Wine's case-sensitive file system, other files.
for pair in temp/quelvorant-update-c000000000000008:temp/QUELVORANT-UPDATE-C000000000000008 \
  temp/quelvorant-update-c000000000000009:TEMP/quelvorant-update-c000000000000009; do
  link=$root/${pair%%:*} target=$root/${pair#*:}
  mkdir -p "$link" "$target"
  echo canary >"$target/quelvorant-setup-0.2.0.exe"
  ln -s "$target/quelvorant-setup-0.2.0.exe" "$link/quelvorant-setup-0.2.0.exe"
done
QV_TEST_INSTALLER_LINKS=$root
export QV_TEST_INSTALLER_LINKS
exec "$@"
