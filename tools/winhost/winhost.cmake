# winhost.exe: a small Windows console program that loads the gauge modules
# with the system's own loader and drives them (run under Wine by the smoke
# test). Built beside the modules, with the ordinary mingw start-up and the
# compiler runtime linked in statically, so it needs no DLL of its own.
add_executable(winhost ${SOURCE_ROOT}/tools/winhost/winhost.cpp)
target_include_directories(winhost PRIVATE ${SOURCE_ROOT})
target_compile_options(winhost PRIVATE -O2 -Wall -Wextra -ffile-prefix-map=${SOURCE_ROOT}=.)
target_link_options(winhost PRIVATE -static -mconsole -s -Wl,--no-insert-timestamp)
