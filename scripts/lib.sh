# shellcheck shell=sh
# Sourced by the setup, test and check scripts (POSIX sh): installing
# Debian packages as root, and the number of build jobs. Defines functions
# and the variable as_root only; runs nothing.

# The prefix for a command that needs root: sudo where not root.
as_root=""
[ "$(id -u)" = 0 ] || as_root=sudo

# apt_get ARGUMENTS: apt-get as root, asking nothing and waiting up to ten
# minutes for another apt-get's lock. DEBIAN_FRONTEND is passed through env,
# after sudo: sudo resets the environment it is given.
apt_get() {
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@"
}

# apt_update: fetches the package lists, once per script however often it
# is called.
apt_updated=""
apt_update() {
    [ -n "$apt_updated" ] || apt_get update
    apt_updated=1
}

# apt_install PACKAGES: installs them without their recommendations, the
# package lists fetched first.
apt_install() {
    apt_update
    apt_get install --no-install-recommends "$@"
}

# have_cmd NAME: whether NAME is a command.
have_cmd() {
    command -v "$1" >/dev/null 2>&1
}

# job_count: the number of build jobs: the processors this process may run
# on, at most eight.
job_count() {
    n=$(nproc)
    [ "$n" -le 8 ] || n=8
    echo "$n"
}
