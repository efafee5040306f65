# Sourced by the Wine scripts: the environment of one throw-away Wine prefix
# below the directory given as $1 (a scratch HOME beside it: Wine maps the
# desktop and Send To folders into $HOME), and wine_import FILE, which
# imports a REGEDIT4 file into that prefix.
export HOME="$1/home"
export WINEPREFIX="$1/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=${QUIB_WINE_LANG:-ja_JP.UTF-8}
export LC_ALL=$LANG
mkdir -p "$HOME"

wine_import() {
  timeout 60 wine regedit /S "$(winepath -w "$1" 2>/dev/null)"
}
