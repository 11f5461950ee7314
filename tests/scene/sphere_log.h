// Reading the sphere's pieces back out of a recording device's log.
#pragma once

#include <cstring>
#include <optional>
#include <vector>

#include "scene/scene.h"
#include "tests/scene/recording_device.h"

namespace recording {

// Splits a device log into the pieces it drew: one pass gathers the buffer, stride and cull values
// into a pending record, and each DrawPrimitive completes that record and starts a fresh one.
// Calls after the last draw, or a buffer created with no draw to follow, therefore yield no piece
// of their own. The log is read from its first call, so a later reading returns the earlier pieces
// again.
struct Piece {
    DWORD type = 0;
    UINT startVertex = 0;
    UINT primitives = 0;
    UINT bufferLength = 0;  // as created
    DWORD bufferFvf = 0;
    DWORD bufferPool = 0;
    UINT stride = 0;                // as bound
    std::optional<DWORD> cullMode;  // set since the previous draw
    std::vector<std::string> ops;   // the calls from the previous draw's buffer release to this draw's
    std::vector<ColoredVertex> vertices;
};

inline std::vector<Piece> Pieces(const Log& log) {
    std::vector<Piece> pieces;
    Piece next;
    for (const Call& call : log.calls) {
        if (call.op == "CreateVertexBuffer") {
            next.bufferLength = static_cast<UINT>(call.args[0]);
            next.bufferFvf = static_cast<DWORD>(call.args[2]);
            next.bufferPool = static_cast<DWORD>(call.args[3]);
        }
        if (call.op == "SetRenderState" && call.args[0] == D3DRS_CULLMODE)
            next.cullMode = static_cast<DWORD>(call.args[1]);
        if (call.op == "SetStreamSource") next.stride = static_cast<UINT>(call.args[3]);
        // A stored piece's ops end in DrawPrimitive only until its release is added, so just the
        // first release after a draw goes back to that piece.
        if (call.op == "Buffer.Release" && !pieces.empty() && pieces.back().ops.back() == "DrawPrimitive") {
            pieces.back().ops.push_back(call.op);
            continue;
        }
        if (call.op != "Clear" && call.op != "BeginScene" && call.op != "SetFVF" && call.op != "SetTransform" &&
            call.op != "EndScene" && call.op != "Present") {
            next.ops.push_back(call.op);
        }
        if (call.op == "DrawPrimitive") {
            next.type = static_cast<DWORD>(call.args[0]);
            next.startVertex = static_cast<UINT>(call.args[1]);
            next.primitives = static_cast<UINT>(call.args[2]);
            // A 512-byte buffer of 16-byte vertices gives 32 of them.
            next.vertices.resize(call.bytes.size() / sizeof(ColoredVertex));
            if (!call.bytes.empty()) std::memcpy(next.vertices.data(), call.bytes.data(), call.bytes.size());
            pieces.push_back(std::move(next));
            // A moved-from optional still holds a value, so without the reset an old cull mode
            // would show up in the next piece.
            next = Piece{};
        }
    }
    return pieces;
}

}  // namespace recording
