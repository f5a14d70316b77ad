# Sourced by the scripts that take --jobs N: job_count PROGRAM VALUE prints
# the count, or names the problem and exits 2.
job_count() {
    local program="$1" value="${2-}"
    if ! [[ "$value" =~ ^[1-9][0-9]{0,3}$ ]]; then
        echo "$program: --jobs takes a number of jobs from 1 to 9999" >&2
        exit 2
    fi
    echo "$value"
}
