// Placeholder until the stand-in lands.
#include <windows.h>
