# SPDX-License-Identifier: MIT
# Sourced by the guests' run scripts: the host's own checks, counted with
# the guest's, each printed as "ok - NAME" or "not ok - NAME: WHY".
passed=0
failed=0
result() { # result OK NAME [WHY]
    if [ "$1" = 1 ]; then
        echo "ok - $2"
        passed=$((passed + 1))
    else
        echo "not ok - $2${3:+: $3}"
        failed=$((failed + 1))
    fi
}
