// The program's entry point; start-up ends the process itself.
#include "main/app.h"
#include "shell/gtk/backend.h"

int main(int argc, char** argv) {
  shell::limit_page_compilers();
  vede::run_app(argc, argv);
}
