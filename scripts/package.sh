#!/usr/bin/env bash
# Builds the Debian package, checks it with lintian (and the desktop files with
# desktop-file-validate and appstreamcli), then installs it and runs it there:
#
#   bash scripts/package.sh                  hardened Release build in build-pkg/
#   bash scripts/package.sh --build build    package an existing build folder (CI)
#   bash scripts/package.sh --fresh-root     also install into a fresh Debian root
#                                            made with debootstrap (root, network)
#
# Without --fresh-root (or when debootstrap cannot run) the package is unpacked
# with dpkg -x into a throwaway folder, its dependencies are checked against
# this machine's installed packages, and the programs run from there.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

build=build-pkg
fresh=0
while (($#)); do
    case $1 in
    --build)
        build=${2:?--build needs a folder}
        shift
        ;;
    --fresh-root) fresh=1 ;;
    -h | --help)
        sed -n '2,12p' "$0"
        exit 0
        ;;
    *)
        echo "package.sh: unknown argument: $1" >&2
        exit 2
        ;;
    esac
    shift
done

die() {
    echo "package.sh: $*" >&2
    exit 1
}
for tool in cpack dpkg-deb dpkg-shlibdeps lintian man; do
    command -v "$tool" >/dev/null || die "'$tool' not found (run scripts/setup.sh)"
done

# A fresh folder gets the distribution's hardening flags; an existing one keeps
# its own and only moves to the /usr prefix.
args=(-DCMAKE_INSTALL_PREFIX=/usr)
if [[ ! -f $build/CMakeCache.txt ]]; then
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    args+=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQNFAT_TESTS=OFF -DQNFAT_BENCH=OFF
        "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
        "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)")
fi
cmake -S . -B "$build" "${args[@]}" >/dev/null
cmake --build "$build"
[[ -f $build/sample.img ]] || bash scripts/make-sample.sh "$build/sample.img"
rm -f "$build"/qnfat_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/qnfat_*.deb)
echo "== $deb"
dpkg-deb -f "$deb" Package Version Section Depends Recommends

echo "== lintian"
status=0
lintian --fail-on error "$deb" >"$build/lintian.txt" 2>&1 || status=$?
grep -v 'running with root privileges' "$build/lintian.txt" || true
((status == 0)) || die "lintian reports errors"

root=$(mktemp -d "${TMPDIR:-/tmp}/qnfat-pkg.XXXXXX")
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

if [[ -d $root/usr/share/applications ]]; then
    echo "== desktop files"
    for f in "$root"/usr/share/applications/*.desktop; do desktop-file-validate "$f"; done
    for f in "$root"/usr/share/metainfo/*.xml; do appstreamcli validate --no-net "$f"; done
fi

gui=$(dpkg-deb -c "$deb" | grep -o '/usr/bin/qnfat-gui$' || true)

# The checks of an installed package; $1 runs a command inside the install.
check_installed() {
    local run=$1 sample=$2 prefix=$3
    $run qnfat --version
    if [[ -n $gui ]]; then
        QT_QPA_PLATFORM=offscreen $run qnfat-gui --version
    fi
    local listing
    listing=$($run qnfat tree "$sample" 2>/dev/null) || die "qnfat tree failed on the sample"
    grep -q 'Family Dinner.jpg' <<<"$listing" || die "qnfat tree misses the sample's deleted picture"
    echo "qnfat tree on the sample: $(wc -l <<<"$listing") lines, the deleted picture among them"
    $run qnfat carve --list-types >/dev/null
    # The installed database is found without flags (not only the built-in copy).
    local found
    found=$($run qnfat --verbose carve --list-types 2>&1 >/dev/null | sed -n 's/^qnfat: signature database //p')
    [[ $(realpath -m "$found") == "$prefix/usr/share/qnfat/Signature" ]] ||
        die "the installed signature database is not found (used: ${found:-the built-in table})"
    echo "signature database found: $found"
    $run bash -n /usr/share/bash-completion/completions/qnfat
    echo "completion script parses"
}

if ((fresh)); then
    command -v debootstrap >/dev/null || die "--fresh-root needs debootstrap"
    ((EUID == 0)) || die "--fresh-root needs root"
    # The mirror this machine already uses (one-line or deb822 sources).
    mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        sed -n 's|^deb \(\[[^]]*\] \)\{0,1\}\(https\{0,1\}://[^ ]*\).*|\2|p' | head -1 || true)
    if [[ -z $mirror ]]; then
        mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '/^URIs:/ {print $2; exit}' || true)
    fi
    [[ -n $mirror ]] || die "no Debian mirror found in /etc/apt"
    suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    echo "== debootstrap $suite from $mirror"
    chroot_dir=$root/fresh
    debootstrap --variant=minbase "$suite" "$chroot_dir" "$mirror" >"$root/debootstrap.log" 2>&1 ||
        die "debootstrap failed (see the log): $(tail -3 "$root/debootstrap.log")"
    cp "$deb" "$chroot_dir/tmp/"
    cp "$build/sample.img" "$chroot_dir/tmp/sample.img"
    mount -t proc proc "$chroot_dir/proc"
    trap 'umount "$root/fresh/proc" 2>/dev/null || true; rm -rf "$root"' EXIT
    chroot "$chroot_dir" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends man-db "/tmp/$(basename "$deb")" >"$root/apt.log" 2>&1 ||
        die "installing the package failed: $(tail -5 "$root/apt.log")"
    in_root() { chroot "$chroot_dir" env QT_QPA_PLATFORM=offscreen "$@"; }
    check_installed in_root /tmp/sample.img ""
    in_root man -w qnfat
else
    echo "== dependencies (against this machine)"
    dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//' | while read -r dep; do
        name=${dep%% *}
        have=$(dpkg-query -W -f='${Version}' "$name" 2>/dev/null) || die "dependency $name is not installed"
        if [[ $dep == *"("* ]]; then
            op=$(sed 's/.*(\([<>=]*\) .*/\1/' <<<"$dep")
            want=$(sed 's/.*([<>=]* \(.*\))/\1/' <<<"$dep")
            case $op in '>=') op=ge ;; '<=') op=le ;; '>>') op=gt ;; '<<') op=lt ;; '=') op=eq ;; esac
            dpkg --compare-versions "$have" "$op" "$want" || die "$name $have does not satisfy $dep"
        fi
        echo "$dep: $have"
    done
    echo "== installed copy in $root"
    in_copy() {
        local prog=$1
        shift
        case $prog in
        qnfat | qnfat-gui) "$root/usr/bin/$prog" "$@" ;;
        bash) bash "$1" "$root${2}" ;;
        esac
    }
    check_installed in_copy "$(realpath "$build")/sample.img" "$root"
    MANPATH=$root/usr/share/man man -w qnfat
fi
echo "package.sh: $deb is good"
