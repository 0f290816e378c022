#!/bin/sh
# Stands in for the user's browser: records the address it was asked to open.
printf '%s\n' "$1" >> "$QUILLOMAT_TEST_URL_LOG"
