#pragma once
// What mxbridge publishes and how it reads what it is sent: pure functions of the
// unit's state, kept apart from the connections so that each reads as one subject.
// Topics are relative to the unit's prefix unless they start with "homeassistant/".

#include "mxbridgeunit.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

struct MxBridgeIdentity {
    std::string id;      // 12 hexadecimal digits, lower case
    std::string prefix;  // "mxswitch/<id>" unless mqtt/prefix is set
    std::string name;    // the device's name as the router endpoint gives it
    std::string version;
    std::string Node() const { return "mxswitch_" + id; }
};

// Latin-1 bytes as UTF-8.
std::string MxBridgeUtf8(const std::string& latin1);

// The option text of each input (1-based, index 0 unused) for the select entities
// and <prefix>/output/<n>/source: the caption, or "<n>: <caption>" when the caption
// alone would not name that input (empty, shared with another input, a number, or
// "Off"); "Off" for no input.
std::vector<std::string> MxBridgeOptions(const MxBridgeRaw& raw);

// The input a set payload names: a number (0 = off), an option text, a caption that
// one input alone has, or "off". False with the reason otherwise.
bool MxBridgeInputOf(const MxBridgeRaw& raw, const std::string& payload, int* input, std::string* reason);

// {"routes":[{"output":n,"input":m},...]} checked whole: 0-based output, 1-based
// input (0 = off), each output once. An input may be given by its caption as well.
bool MxBridgeSalvo(const MxBridgeRaw& raw, const std::string& payload, std::vector<std::pair<int, int>>* routes,
                   std::string* reason);

// A 1-based number in 1..max written as decimal digits alone; 0 otherwise.
int MxBridgeNumber(const std::string& text, int max);

// The whole state as JSON, the keys of the web interface's /api/state (but the
// session): running, name, ports, scenes, routes, captions, settings, splice, status.
std::string MxBridgeStateJson(const MxBridgeRaw& raw, const std::string& name, const std::string& spliceText,
                              int temperature);

// The retained topics that follow the routing: output/<n> and output/<n>/source.
void MxBridgeRouteTopics(const MxBridgeRaw& raw, std::map<std::string, std::string>* topics);

// Home Assistant discovery: topic -> retained config, one device per unit.
void MxBridgeDiscovery(const MxBridgeRaw& raw, const MxBridgeIdentity& who, std::map<std::string, std::string>* topics);

// Whether a retained topic (as the broker names it) is one this unit's bridge
// publishes for an output or scene above the counts it now has.
bool MxBridgeStale(const std::string& topic, const MxBridgeIdentity& who, int ports, int scenes);
