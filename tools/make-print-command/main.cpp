// make-print-command: the "print" and "printx" arguments of a "printImage"
// request for a plain print command text, made with the keys of a
// configuration file's "security" object.
//
//   make-print-command [--keys NativeApp.json] [--json] [command text]
//
// Without a command text argument the text is read from standard input (all
// of it, as is). Prints "print" and "printx" on two lines, or with --json one
// object {"print":...,"printx":...}.

#include "PrintCommandMaker.h"

#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  std::string keys_file = "NativeApp.json";
  std::string text;
  bool json = false, have_text = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keys") == 0 && i + 1 < argc) {
      keys_file = argv[++i];
    } else if (std::strcmp(argv[i], "--json") == 0) {
      json = true;
    } else if (std::strcmp(argv[i], "--help") == 0) {
      std::cout << "usage: make-print-command [--keys NativeApp.json] [--json] [command text]\n";
      return 0;
    } else {
      text = argv[i];
      have_text = true;
    }
  }
  if (!have_text)
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  try {
    auto sealed =
        qrl::testing::seal_print_command(text, qrl::testing::print_keys_from_file(keys_file));
    if (json)
      std::cout << "{\"print\":\"" << sealed.print << "\",\"printx\":\"" << sealed.printx
                << "\"}\n";
    else
      std::cout << sealed.print << "\n" << sealed.printx << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "make-print-command: " << e.what() << "\n";
    return 1;
  }
}
