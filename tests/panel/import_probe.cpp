// SPDX-License-Identifier: MIT
// A program that links RQ207.dll the usual way, through its import library,
// and so imports by name: the import check must reject it.
#include "RQ207.h"

int main() { return RQ207_CloseDevice(RQ207_OpenDevice(0)); }
