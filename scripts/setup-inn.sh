#!/bin/sh
# Installs Debian's INN (inn2) for the news-server test, without starting
# any daemon: its install scripts are kept from starting services, the
# smallest mail transport that runs no daemon (msmtp-mta) satisfies its
# need for one, and its inn.conf gets a domain, without which its configure
# step fails on a host whose name has none.
set -eu
[ -x /usr/lib/news/bin/innd ] && dpkg -s inn2 2>/dev/null | grep -q '^Status: install ok installed' && exit 0
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod 755 "$policy"
    trap '$sudo rm -f "$policy"' EXIT
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
# The first configure may fail for want of a domain; it is set and done again.
$sudo apt-get install -y -q --no-install-recommends inn2 msmtp-mta || true
if [ ! -f /etc/news/inn.conf ]; then
    # inn.conf comes with inn2-inews; put it back if it was deleted.
    $sudo apt-get install -y -q --reinstall -o Dpkg::Options::=--force-confmiss inn2-inews || true
fi
if ! grep -q '^domain:' /etc/news/inn.conf; then
    $sudo sed -i 's/^#* *domain:.*/domain:                      example.invalid/' /etc/news/inn.conf
fi
$sudo dpkg --configure -a
dpkg -s inn2 | grep -q '^Status: install ok installed'
