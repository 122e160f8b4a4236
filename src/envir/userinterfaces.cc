// Links the user-interface libraries into the program by referencing their marker symbols.
extern "C" int cmdenv_lib;
#ifdef KV_WITH_GUI
extern "C" int tkenv_lib;
#endif

namespace {
[[gnu::used]] const int* const userInterfaceMarkers[] = {
    &cmdenv_lib,
#ifdef KV_WITH_GUI
    &tkenv_lib,
#endif
};
}  // namespace
