#!/bin/sh
# Lays out installer folders that hold or are symbolic links, which a program
# under Wine cannot make itself (Wine shows them as directory reparse points),
# then runs COMMAND with QV_TEST_INSTALLER_LINKS naming the layout's root:
#
#   with_installer_links.sh ROOT COMMAND [ARGS...]
#
#   ROOT/temp/quelvorant-update-6666666666666666/link -> ROOT/canary-in
#   ROOT/temp/quelvorant-update-7777777777777777      -> ROOT/canary-top
#   ROOT/canary-in/canary.txt, ROOT/canary-top/canary.txt
set -eu
[ $# -ge 2 ] || { echo "usage: with_installer_links.sh ROOT COMMAND [ARGS...]" >&2; exit 2; }
root=$1
shift
case $root in /*) ;; *) root=$PWD/$root ;; esac
# rm does not follow the links: a run that went wrong left them, not their targets' content.
rm -rf "$root"
mkdir -p "$root/temp/quelvorant-update-6666666666666666" "$root/canary-in" "$root/canary-top"
echo canary >"$root/canary-in/canary.txt"
echo canary >"$root/canary-top/canary.txt"
ln -s "$root/canary-in" "$root/temp/quelvorant-update-6666666666666666/link"
ln -s "$root/canary-top" "$root/temp/quelvorant-update-7777777777777777"
QV_TEST_INSTALLER_LINKS=$root
export QV_TEST_INSTALLER_LINKS
exec "$@"
