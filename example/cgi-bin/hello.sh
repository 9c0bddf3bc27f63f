#!/bin/sh
printf 'Content-Type: text/plain\r\n\r\n'
echo "Hello from a CGI program."
echo "REQUEST_METHOD=$REQUEST_METHOD"
echo "QUERY_STRING=$QUERY_STRING"
