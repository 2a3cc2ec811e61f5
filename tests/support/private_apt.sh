# SPDX-License-Identifier: MIT
# Sourced by the scripts that fetch packages for tests: an apt of our own,
# with its own lists and cache under a folder of the build, that never
# touches the machine's dpkg set-up (its architectures, what is installed).
#
#   private_apt_setup DIR [deb-src]   then   private_apt apt-get ...
#
# With deb-src it reads source packages from the machine's own Debian
# sources; without, binary packages of amd64, arm64 and armhf.

private_apt_setup() {
    local dir=$1 kind=${2:-deb}
    PRIVATE_APT_DIR=$dir
    mkdir -p "$dir/lists/partial" "$dir/archives/partial" "$dir/state" "$dir/sources"
    : >"$dir/state/status"
    local sources_lines=""
    if [ "$kind" = deb-src ]; then
        # The machine's sources, as source-package sources.
        rm -f "$dir/sources/"*
        for f in /etc/apt/sources.list.d/*.sources; do
            [ -e "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$dir/sources/$(basename "$f")"
        done
        if [ -e /etc/apt/sources.list ]; then
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$dir/sources/main.list"
        fi
        sources_lines="Dir::Etc::SourceList \"$dir/sources/main.list\";
Dir::Etc::SourceParts \"$dir/sources\";"
        touch "$dir/sources/main.list"
    fi
    cat >"$dir/apt.conf" <<CONF
APT::Architectures { "amd64"; "arm64"; "armhf"; };
Dir::State "$dir/state";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/state/status";
Dir::Cache "$dir/cache";
Dir::Cache::Archives "$dir/archives";
Debug::NoLocking "true";
APT::Sandbox::User "root";
$sources_lines
CONF
    # Lists older than a day are refreshed; a point release moves versions.
    if [ -z "$(find "$dir/lists" -maxdepth 1 -name '*_*' -mtime -1 2>/dev/null | head -1)" ]; then
        private_apt apt-get update -q -o APT::Get::List-Cleanup=false >/dev/null
    fi
}

private_apt() {
    APT_CONFIG="$PRIVATE_APT_DIR/apt.conf" "$@"
}
