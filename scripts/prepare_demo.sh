#!/usr/bin/env bash
# Prepares a demo panel under DIR (default build/demo): DIR/root stands for the
# board's "/" and DIR/app for the program's directory with a fresh demo
# configuration database. Rebuilt on every call, so the demo starts clean.
set -euo pipefail

cd "$(dirname "$0")/.."
demo="${1:-build/demo}"

rm -rf "$demo"
mkdir -p "$demo/root/norva" "$demo/root/dev" "$demo/root/etc" \
         "$demo/root/sys/class/net/eth0" "$demo/root/sys/class/net/eth1" \
         "$demo/app/workingConf"

cp tests/fixtures/demo_norva.ini "$demo/root/norva/norva.ini"
echo "ppkp1" > "$demo/root/etc/hostname"
echo "02:00:00:00:00:01" > "$demo/root/sys/class/net/eth0/address"
echo "02:00:00:00:00:02" > "$demo/root/sys/class/net/eth1/address"
echo 1 > "$demo/root/sys/class/net/eth0/carrier"
echo 0 > "$demo/root/sys/class/net/eth1/carrier"

sqlite3 -bail "$demo/app/workingConf/data.vantor" < tests/fixtures/demo_config.sql
