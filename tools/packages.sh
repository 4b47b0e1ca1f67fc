# Installs the Debian packages named in the arguments that are not installed yet.
# Sourced by ./run and ./test; non-interactive, and it touches apt only when something is missing.
install_missing_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the program needs.
BUILD_PACKAGES=(cmake ninja-build g++ binutils pkg-config libicu-dev zlib1g-dev libcli11-dev libmtp-dev
                libusb-1.0-0-dev qt6-base-dev qt6-qpa-plugins libxcb1-dev libcurl4-openssl-dev libarchive-dev
                libacl1-dev libattr1-dev libudev-dev help2man python3 gzip)
# What building the Debian package needs on top (dpkg-shlibdeps finds its dependencies).
PACKAGE_PACKAGES=(dpkg-dev file)
# What the tests need on top.
TEST_PACKAGES=(libgtest-dev libgmock-dev python3 ntfs-3g fuse3 util-linux e2fsprogs strace acl desktop-file-utils
               umockdev libumockdev-dev tzdata exfatprogs exfat-fuse dosfstools fusefat attr
               "${PACKAGE_PACKAGES[@]}" lintian appstream man-db bash-completion)
