// The hydmo executable: everything lives in the libraries, this only enters them.
#include "app/entry.h"

int main(int argc, char** argv) {
  return hydmo::RunProcess(argc, argv);
}
