#pragma once
// Network addresses as the front ends store them: dotted text of four groups.

// True when text is four dot-separated groups of one to three decimal digits, each
// 0..255 ("192.168.0.80"). "100.508.0.80", "1.2.3", "1..2.3" and "" are not.
bool MxIsAddress(const char* text);
