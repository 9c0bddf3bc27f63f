<?php
$name = isset($_GET['name']) ? $_GET['name'] : 'world';
echo "<!DOCTYPE html>\n<html><body><p>Hello, " . htmlspecialchars($name) . ", from PHP " . PHP_VERSION . ".</p></body></html>\n";
