// SPDX-License-Identifier: MIT
/*
 * A customer's program for Microsoft's toolchain: it includes RQ207.h and
 * links lib/RQ207.lib, nothing else of ours (no C runtime either, so the
 * check needs no SDK). It calls all seven functions by name against device
 * 0 of the simulator driver, which wires every port's output to its input.
 */
#include <windows.h>

#include <RQ207.h>

static void Say(const char* text) {
  DWORD length = 0, written = 0;
  while (text[length] != 0) ++length;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, 0);
}

static int failures = 0;

static void Expect(int condition, const char* what) {
  if (!condition) {
    Say("failed: ");
    Say(what);
    Say("\n");
    ++failures;
  }
}

void __cdecl Start(void) {
  HANDLE card = RQ207_OpenDevice(0);
  if (card == INVALID_HANDLE_VALUE) {
    Say("cannot open RQ207 device 0\n");
    ExitProcess(2);
  }
  char info[21];
  for (int i = 0; i < 21; ++i) info[i] = 0;
  Expect(RQ207_Info(card, info) == STATUS_OK, "RQ207_Info");
  Say("card: ");
  Say(info);
  Say("\n");
  Expect(RQ207_DO(card, 1, 0x3C) == STATUS_OK, "RQ207_DO");
  Expect(RQ207_DI(card, 1) == 0x3C, "RQ207_DI reads what RQ207_DO wrote");
  Expect(RQ207_outb(card, 0x21, 0xA5) == STATUS_OK, "RQ207_outb");
  Expect(RQ207_inb(card, 0x21) == 0xA5, "RQ207_inb reads what RQ207_outb wrote");
  Expect(RQ207_CloseDevice(card) == STATUS_OK, "RQ207_CloseDevice");
  Expect(RQ207_OpenDevice(-1) == INVALID_HANDLE_VALUE, "RQ207_OpenDevice(-1) fails");
  if (failures == 0) Say("all seven functions answered as expected\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
