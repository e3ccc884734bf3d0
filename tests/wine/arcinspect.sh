#!/bin/sh
# Runs the Windows build of arcinspect under Wine, for the end-to-end tests
# (ARCINSPECT points here). ARCINSPECT_EXE names the .exe; WINE the loader.
exec "${WINE:-/usr/lib/wine/wine64}" "$ARCINSPECT_EXE" "$@"
