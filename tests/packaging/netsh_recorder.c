/* Stands in for netsh.exe in the Wine prefix of the setup test (Wine's own netsh accepts the
   firewall commands and does nothing): appends its command line, as UTF-8, to the file named by
   ZT_NETSH_LOG and succeeds. */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

int main(void) {
  const char* log = getenv("ZT_NETSH_LOG");
  if (!log) return 0;
  const wchar_t* line = GetCommandLineW();
  char text[8192];
  int n = WideCharToMultiByte(CP_UTF8, 0, line, -1, text, sizeof text, NULL, NULL);
  FILE* f = fopen(log, "ab");
  if (!f) return 1;
  if (n > 0) fprintf(f, "%s\n", text);
  fclose(f);
  return 0;
}
