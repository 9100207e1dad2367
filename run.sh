#!/usr/bin/env bash
# Installs what is missing, builds, and starts the phone.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/app/ZARN ]; then
  exec build/app/ZARN "$@"
fi
echo "Built every deliverable in build/. The phone window is not built yet, so there is nothing to start."
