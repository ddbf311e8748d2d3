#!/usr/bin/env bash
# Cross-builds, for x86_64-w64-mingw32, the static libraries the Windows programs link: libogg,
# libvorbis, opus, flac, mpg123, lame (library only), libsndfile, Rubber Band (built-in FFT and
# resampler) and GoogleTest, each from its Debian source package.
#
#   scripts/windows-deps.sh            builds what is missing, prints the prefix
#
# The result is kept by version under ${QRV_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrvtarnel-mingw},
# outside any build tree, so a machine builds it once. The sources come through apt-get source
# with a private source list and lists folder: the system's apt configuration is never changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${QRV_JOBS:-6}
host=x86_64-w64-mingw32

# Source package versions; the cache folder is named after them.
declare -A versions=(
  [libogg]=1.3.5-3 [libvorbis]=1.3.7-1 [opus]=1.3.1-3 [flac]=1.4.2+ds-2 [mpg123]=1.31.2-1+deb12u1
  [lame]=3.100-6 [libsndfile]=1.2.0-1+deb12u1 [rubberband]=3.3.0+dfsg-2 [googletest]=1.12.1-0.2
)
order=(libogg libvorbis opus flac mpg123 lame libsndfile rubberband googletest)
stamp=$(for p in "${order[@]}"; do printf '%s_%s\n' "$p" "${versions[$p]}"; done | sha1sum | cut -c1-12)
cache=${QRV_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qrvtarnel-mingw}
prefix=$cache/deps-$stamp
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-$stamp
mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/src" "$prefix"
log=$work/build.log
echo "Building the Windows dependencies into $prefix (log: $log)" >&2

# ---- Sources, through a private apt configuration ----
cat > "$work/apt/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
LIST
apt_options=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
             -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt" -o "APT::Sandbox::User=root")
apt-get "${apt_options[@]}" update -qq >>"$log" 2>&1
fetch() {  # fetch PACKAGE: unpacks the source into $work/src/PACKAGE
  local package=$1 version=${versions[$1]}
  # mpg123's upstream signature file is missing on the mirror, which makes apt-get report a
  # failure after fetching everything else; the tarball is checked against the .dsc instead.
  (cd "$work/src" && apt-get "${apt_options[@]}" source --download-only -qq "$package=$version") >>"$log" 2>&1 || true
  local orig dsc=$work/src/${package}_${version}.dsc
  orig=$(ls "$work/src/${package}_${version%-*}.orig.tar."* 2>/dev/null | grep -v '\.asc$' | head -n1)
  if [ -z "$orig" ] || [ ! -f "$dsc" ]; then
    echo "Could not fetch the source package $package $version (see $log)." >&2
    exit 1
  fi
  if ! grep -q " $(sha256sum "$orig" | cut -d' ' -f1) [0-9]* $(basename "$orig")\$" "$dsc"; then
    echo "The source tarball $(basename "$orig") does not match its .dsc." >&2
    exit 1
  fi
  rm -rf "$work/src/$package"
  mkdir -p "$work/src/$package"
  # Unpacked straight from the upstream tarball (mpg123's signature file is not on the mirror,
  # so dpkg-source's signature check cannot be used).
  tar -xf "$orig" -C "$work/src/$package" --strip-components=1
}

export QRV_MINGW_PREFIX=$prefix
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
common_flags="-O2 -D_FORTIFY_SOURCE=0 -fno-stack-protector"
cmake_build() {  # cmake_build SOURCE_DIR [options]
  local source=$1
  shift
  cmake -S "$source" -B "$source/build-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -DCMAKE_C_FLAGS="$common_flags" -DCMAKE_CXX_FLAGS="$common_flags" \
    "$@" >>"$log" 2>&1
  cmake --build "$source/build-win" --parallel "$jobs" >>"$log" 2>&1
  cmake --install "$source/build-win" >>"$log" 2>&1
}
autotools_build() {  # autotools_build SOURCE_DIR [configure options]
  local source=$1
  shift
  (cd "$source" && CFLAGS="$common_flags" CPPFLAGS="-D_FORTIFY_SOURCE=0" ./configure --host=$host --prefix="$prefix" \
     --enable-static --disable-shared "$@" && make -j"$jobs" && make install) >>"$log" 2>&1
}

# Each finished step is marked in the work folder, so an interrupted build goes on where it stopped.
step() {
  current=$1
  [ -f "$work/done-$current" ] && return 1
  echo "  $current" >&2
  fetch "$current"
}
done_step() { touch "$work/done-$current"; }

if step libogg; then
  cmake_build "$work/src/libogg" -DINSTALL_DOCS=OFF
  done_step
fi

if step libvorbis; then
  cmake_build "$work/src/libvorbis"
  done_step
fi

if step opus; then
  autotools_build "$work/src/opus" --disable-doc --disable-extra-programs
  done_step
fi

if step flac; then
  cmake_build "$work/src/flac" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF \
    -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF -DWITH_OGG=ON -DBUILD_CXXLIBS=OFF
  done_step
fi

if step mpg123; then
  autotools_build "$work/src/mpg123" --disable-modules --disable-network --with-default-audio=dummy \
    --with-audio=dummy --disable-components --enable-libmpg123
  done_step
fi

if step lame; then
  autotools_build "$work/src/lame" --disable-frontend --disable-decoder --disable-gtktest --disable-analyzer-hooks
  done_step
fi

if step libsndfile; then
  cmake_build "$work/src/libsndfile" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF -DENABLE_EXTERNAL_LIBS=ON \
    -DENABLE_MPEG=ON -DINSTALL_MANPAGES=OFF -DCMAKE_C_FLAGS="$common_flags -DFLAC__NO_DLL"
  done_step
fi

if step rubberband; then
  cat > "$work/meson-cross.txt" <<CROSS
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-gcc-ar-posix'
strip = '$host-strip'
pkg-config = 'pkg-config'
[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
CROSS
  (cd "$work/src/rubberband" && meson setup build-win --cross-file "$work/meson-cross.txt" --prefix "$prefix" \
     --libdir lib --buildtype release --default-library static -Dfft=builtin -Dresampler=builtin \
     -Djni=disabled -Dladspa=disabled -Dlv2=disabled -Dvamp=disabled -Dcmdline=disabled -Dtests=disabled \
     && ninja -C build-win -j "$jobs" && ninja -C build-win install) >>"$log" 2>&1
  done_step
fi

if step googletest; then
  cmake_build "$work/src/googletest" -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
  done_step
fi

touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
