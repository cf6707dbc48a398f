// The password of a protected secret key: from a descriptor the caller
// names, or typed on the terminal without echo. Never from an argument or
// the environment, where other users and logs could see it.
#pragma once

#include <cstdio>
#include <string>

// Reads one line from descriptor fd (its line end dropped), or, when fd is
// negative, asks on the controlling terminal with echo off, naming
// key_path. False, after the failure's line in messages, when there is no
// password to be had.
bool read_password(int fd, const std::string& key_path, std::string& password,
                   FILE* messages);
