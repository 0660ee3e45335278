# Sourced by the Windows test scripts after "set -euo pipefail": a command that fails where
# nothing checks it would end the test without a word, so it is named instead, with its
# status and where it stood, as the test's failure.
#
#   reportUncheckedFailures NAME    NAME: the test, as its FAIL lines name it
#
# Command substitutions and subshells keep their own ways (their status is the caller's to
# check); only a failure that ends the script itself is reported. The ERR trap is inherited by
# functions (set -E), which is what reaches a failure inside one.

reportUncheckedFailures() {
    uncheckedFailureTest=$1
    set -E
    trap reportUncheckedFailure ERR
}

reportUncheckedFailure() {
    local status=$? command=$BASH_COMMAND i where=""
    [ "$BASH_SUBSHELL" = 0 ] || return "$status"
    for ((i = 1; i < ${#BASH_SOURCE[@]}; i++)); do
        where+="${where:+, called from }$(basename "${BASH_SOURCE[i]}"):${BASH_LINENO[i - 1]}"
        [ "${FUNCNAME[i]}" = main ] || where+=" (${FUNCNAME[i]})"
    done
    echo "FAIL ($uncheckedFailureTest): the command '$command' ended with status $status at $where" >&2
    exit "$status"
}
