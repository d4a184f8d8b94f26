// The byte codes of the service's I/O states, exchange states and command
// bytes: the values travel on the wire, so they are fixed.
#pragma once

// I/O states of a connection.
constexpr unsigned char kIoHeader = 17;    // waiting for a 2-byte header
constexpr unsigned char kIoBody = 18;      // waiting for the announced body
constexpr unsigned char kIoComplete = 19;  // a complete body is in the buffer

// Exchange states (the same bytes as the characters ' ' to '(').
constexpr unsigned char kStateShutdown = 32;    // head only: shutdown requested
constexpr unsigned char kStateIdle = 33;        // no batch
constexpr unsigned char kStateOpened = 34;      // next header is the batch size
constexpr unsigned char kStateReceiving = 35;   // observations arriving
constexpr unsigned char kStateClosed = 36;      // queued for prediction
constexpr unsigned char kStatePredicting = 37;  // taken by the prediction loop
constexpr unsigned char kStateReady = 38;       // predictions stored
constexpr unsigned char kStateFetching = 40;    // results being fetched

// Command bytes (bodies of length 1).
constexpr unsigned char kCommandStatus = 2;
constexpr unsigned char kCommandOpen = 3;
constexpr unsigned char kCommandCount = 4;
constexpr unsigned char kCommandClose = 5;
constexpr unsigned char kCommandDisconnect = 6;
constexpr unsigned char kCommandShutdown = 7;
constexpr unsigned char kCommandNext = 8;
constexpr unsigned char kCommandLineFeed = 10;
constexpr unsigned char kCommandCarriageReturn = 13;

// Reply bytes that are not states.
constexpr unsigned char kReplyRefused = 0;
constexpr unsigned char kReplyAcknowledged = 1;
