// The program's entry point; start-up ends the process itself.
#include "main/app.h"

int main(int argc, char** argv) {
  vede::run_app(argc, argv);
}
