#!/bin/sh
echo "hello: $*"
cat data.txt
