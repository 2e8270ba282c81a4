#!/bin/sh
# Installs Debian's INN (inn2), CrashMail II (crashmail) and leafnode for
# the news-server tests, without starting any daemon and without replacing a
# mail transport agent: inn2 needs one,
# and only where no installed package provides one is the smallest that runs
# no daemon (msmtp-mta) added. Its install scripts are kept from starting
# services, and on a host whose name has no domain, inn.conf (from
# inn2-inews) gets one before inn2 is configured, whose configure step fails
# without it.
#
# Debian's leafnode package conflicts with inn2 (each is the machine's news
# system), so leafnode is not installed as a package: its programs are
# unpacked from it into $leafnode, where the tests find them, and nothing of
# it is configured, scheduled or started.
set -eu
# shellcheck source=scripts/lib.sh
. "$(dirname "$0")/lib.sh"
leafnode=/usr/local/lib/peltrake-tests/leafnode

unpack_leafnode() {
    [ -x "$leafnode/usr/sbin/fetchnews" ] && return 0
    apt_update
    # What its programs need (as the package depends on it).
    dpkg -s libpcre2-8-0 2>/dev/null | grep -q '^Status: install ok installed' ||
        apt_install libpcre2-8-0
    work=$(mktemp -d)
    chmod 755 "$work"  # apt-get downloads as its own user
    (cd "$work" && apt-get -q download leafnode)
    $as_root mkdir -p "$leafnode"
    $as_root dpkg-deb -x "$work"/leafnode_*.deb "$leafnode"
    rm -rf "$work"
    [ -x "$leafnode/usr/sbin/fetchnews" ]
}

if [ -x /usr/lib/news/bin/innd ] && dpkg -s inn2 2>/dev/null | grep -q '^Status: install ok installed' &&
    [ -x /usr/bin/crashmail ]; then
    unpack_leafnode
    exit 0
fi
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $as_root tee "$policy" >/dev/null
    $as_root chmod 755 "$policy"
    trap '$as_root rm -f "$policy"' EXIT
fi

# Whether a configured package provides mail-transport-agent.
have_mta() {
    dpkg-query -W -f '${db:Status-Abbrev}|${Provides}\n' 2>/dev/null |
        grep '^ii' | grep -q 'mail-transport-agent'
}
mta=""
have_mta || mta=msmtp-mta

apt_install inn2-inews
conf=/etc/news/inn.conf
if [ ! -f "$conf" ]; then
    # A deleted inn.conf is put back.
    apt_install --reinstall -o Dpkg::Options::=--force-confmiss inn2-inews
fi
case $(hostname -f 2>/dev/null || hostname) in
*.*) ;;
*)
    if ! grep -q '^domain:' "$conf"; then
        $as_root sed -i 's/^#* *domain:.*/domain:                      example.invalid/' "$conf"
        grep -q '^domain:' "$conf" || echo 'domain:                      example.invalid' | $as_root tee -a "$conf" >/dev/null
    fi
    ;;
esac
apt_install inn2 $mta
dpkg -s inn2 | grep -q '^Status: install ok installed'
unpack_leafnode
# CrashMail II, the tosser whose SCAN the news-server tests export with.
apt_install crashmail
[ -x /usr/bin/crashmail ]
