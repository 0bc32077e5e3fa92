#!/bin/sh
# Installs the program into a scratch folder under a strict umask, as a
# packager's shell may have it, and checks that every folder made is 0755:
# anything less keeps other users from running the installed program.
#   install_permissions.sh BUILD_DIR
set -eu
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
umask 077
DESTDIR="$stage/root" cmake --install "$build" --prefix /usr >"$stage/log" 2>&1 || {
  cat "$stage/log" >&2
  exit 1
}
test -L "$stage/root/usr/bin/lumafinch" || { echo "no bin/lumafinch link" >&2; exit 1; }
bad=$(find "$stage/root/usr" -type d ! -perm 0755 -printf '%m %p\n')
if [ -n "$bad" ]; then
  echo "folders that are not 0755:" >&2
  echo "$bad" >&2
  exit 1
fi
echo "every folder is 0755"
