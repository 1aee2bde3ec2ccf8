# Debian packages for the project's scripts. Sourced (bash), not run:
#   zt_apt_install PACKAGE...   installs those of PACKAGE... not installed yet; nothing to do
#                               touches neither the network nor the package lists
#   zt_apt_update               refreshes the package lists (zt_apt_install does it once per run
#                               of the scripts; call it again after adding a source)
#   zt_as_root COMMAND...       COMMAND as root: directly when root already, else through sudo
# Nothing asks a question (CI runs as root with no terminal and no standard input), and a lock
# held by another apt or dpkg is waited for, up to 15 minutes, instead of failing at once.

zt_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

zt_apt_get() {
  # sudo resets the environment: the frontend setting goes through env.
  zt_as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 "$@" </dev/null
}

zt_apt_update() {
  zt_apt_get update -qq
  # Exported: a script that this one starts does not refresh the lists again.
  export ZT_APT_UPDATED=1
}

zt_apt_install() {
  local p missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  [ -n "${ZT_APT_UPDATED:-}" ] || zt_apt_update
  zt_apt_get install -y -qq --no-install-recommends "${missing[@]}"
}
