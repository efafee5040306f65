# Sourced by the benchmarks: quib runs on a settings file of its own, so
# the user's settings (first-run wizard, opening the folder, folder
# creation) cannot change or break what is measured.
# bench_settings DIR [VALUE...]: DIR/config/quib/settings.reg with the
# first run done, no folder opening and the given "Name"=dword:... lines;
# HOME and the XDG directories point into DIR from then on. The store says
# it was written by an earlier version, so the values it leaves out take
# their defaults without the load warning a current store would give.
bench_settings() {
  local dir=$1
  shift
  mkdir -p "$dir/config/quib"
  {
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Larkspire\\quib]\n'
    printf '"FirstRun"=dword:00000000\n"Version"=dword:01040000\n"AutoOpen"=dword:00000000\n'
    printf '%s\n' "$@"
  } >"$dir/config/quib/settings.reg"
  export HOME=$dir XDG_CONFIG_HOME=$dir/config XDG_DATA_HOME=$dir/data
}
