#pragma once

// The firmware of one simulated generator on a connected unix stream socket: the serial
// line of an emulated USB FIFO chip. Every byte that arrives is a command; whatever the
// firmware sends goes out as fast as the socket takes it, so a full socket (the chip's
// small buffer) paces the stream and never holds up the reading of commands.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/d2xx/SimulatedFirmware.h"
#include "tools/zavfirmware/Fd.h"

//! Connects a unix stream socket to `path`; an invalid descriptor, with the reason in
//! `error`, when that fails.
CFd ConnectUnixSocket(const std::string& path, std::string* error);

class CFirmwareLink {
  public:
    enum class End {
        PeerClosed,  //!< the other side closed the connection
        Unplugged,   //!< unplug=BYTES: the device has gone, the connection is closed
        Stopped,     //!< the stop descriptor became readable
        Failed,      //!< a socket error (the message says which)
    };

    //! Takes over a connected socket.
    CFirmwareLink(CFd socket, const zav::d2xx::SimulatedDeviceOptions& options);

    //! Serves the firmware until the connection ends or `stopFd` (a signalfd; -1 for
    //! none) becomes readable. The socket is closed when it returns.
    End Run(int stopFd, std::string* error);

  private:
    //! Takes the firmware's next piece of output once the last one has gone out.
    void Refill(int64_t now);
    //! How long to wait for the socket or a signal: -1 for as long as it takes.
    int64_t Timeout(int64_t now) const;
    //! Writes what the socket accepts of the piece; false when the connection has ended.
    bool Flush(End* end, std::string* error);
    //! Hands every byte that has arrived to the firmware; false when the connection has
    //! ended.
    bool ReadCommands(End* end, std::string* error);

    CFd m_socket;
    zav::d2xx::CSimulatedFirmware m_firmware;
    const double m_rate;
    std::vector<uint8_t> m_piece;
    std::size_t m_pieceSent = 0;
};
