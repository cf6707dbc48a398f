// The password of a protected secret key: from a descriptor the caller
// names, or typed on the terminal without echo. Never from an argument or
// the environment, where other users and logs could see it.
#pragma once

#include <cstdio>
#include <string>

// What the message for a protected key with no terminal advises by default.
constexpr char kPasswordFdAdvice[] = "give it on a descriptor with --password-fd N";

// Reads one line from descriptor fd (its line end dropped), or, when fd is
// negative, asks on the controlling terminal with echo off, naming
// key_path. False, after the failure's line in messages, when there is no
// password to be had; with no terminal, that line ends with
// no_terminal_advice, which tells how the caller can give the password.
bool read_password(int fd, const std::string& key_path, const std::string& no_terminal_advice,
                   std::string& password, FILE* messages);
