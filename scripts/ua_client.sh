#!/usr/bin/env bash
# The OPC UA interop test's client, node-opcua pinned by its lock file;
# installed again only when the lock file changed.
set -euo pipefail

ua_client="$(cd "$(dirname "$0")/.." && pwd)/tests/interop/ua"
if ! command -v npm >/dev/null; then
  echo "setup: npm not found, the OPC UA interop test will skip" >&2
elif ! cmp -s "$ua_client/package-lock.json" "$ua_client/node_modules/.installed-lock.json"; then
  (cd "$ua_client" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$ua_client/package-lock.json" "$ua_client/node_modules/.installed-lock.json"
fi
