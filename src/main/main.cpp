// The program's entry point; start-up ends the process itself.
#include "main/app.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  shell::prepare_process();
  vede::run_app(argc, argv);
}
