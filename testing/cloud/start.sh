#!/usr/bin/env bash
# Starts the test cloud with a fresh test CA in DIR: start.sh DIR [--fixtures FILE]. Prints the ready line with
# the port; the CA to trust is DIR/ca.pem. Ends when its standard input closes (Ctrl-D at a terminal).
set -euo pipefail
dir=${1:?usage: start.sh DIR [--fixtures FILE]}
shift
exec /usr/bin/python3 "$(dirname "$0")/harness.py" --dir "$dir" cloud "$@"
