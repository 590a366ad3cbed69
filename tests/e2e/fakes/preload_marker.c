// Stands for code a stranger's file would have the program load: when loaded
// into a process (LD_PRELOAD), it appends that process's name to the file
// $CORVANE_PRELOAD_MARKER.
#include <stdio.h>
#include <stdlib.h>

__attribute__((constructor)) static void mark(void) {
  const char* marker = getenv("CORVANE_PRELOAD_MARKER");
  if (marker == NULL) return;
  FILE* out = fopen(marker, "a");
  if (out == NULL) return;
  char name[64] = "";
  FILE* comm = fopen("/proc/self/comm", "r");
  if (comm != NULL) {
    if (fgets(name, sizeof name, comm) == NULL) name[0] = '\0';
    fclose(comm);
  }
  fputs(name[0] != '\0' ? name : "?\n", out);
  fclose(out);
}
