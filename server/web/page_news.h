// The PC's text messages to one page ("player N", "pad MODE", "rumble S W MS"),
// waiting for the page's socket.
#pragma once

#include <deque>
#include <string>

// Adds `text` to the page's waiting news. Only the latest rumble matters: a
// rumble already waiting is replaced, so a game that updates its rumble every
// frame builds no queue behind a slow page. False when memory ran out (the
// message is lost, never the page).
bool queue_page_news(std::deque<std::string>& waiting, std::string text);
