#!/bin/sh
# Rebuilds the reference archives of the ZIP kit tests with Info-ZIP's zip. The contents are
# the tests' own (zip_kit_fixture_test.cpp knows them); the archives let the same extraction
# tests run where zip itself cannot, under Wine.
set -e
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export TZ=UTC
printf 'hello, archive\n' > hello.txt
mkdir dir
i=1
while [ $i -le 2000 ]; do echo "line $i"; i=$((i + 1)); done > dir/nested.txt
: > dir/empty.txt
ln -s hello.txt link.txt
touch -h -d '2024-03-01 12:34:56' hello.txt dir/nested.txt dir/empty.txt link.txt dir
rm -f "$here"/*.zip
zip -q -X -0 -r "$here/stored.zip" hello.txt dir
zip -q -X -9 -r "$here/deflated.zip" hello.txt dir
zip -q -X -fz -r "$here/zip64.zip" hello.txt dir
zip -q -X - - < dir/nested.txt | cat > "$here/descriptor.zip"
zip -q -X -y "$here/symlink.zip" link.txt hello.txt
