// Every reason the software device or its Direct3D object refuses a call,
// named once: an id, the HRESULT the call returns, and one sentence. Each
// refusing return goes through this table, so a test can tell which check
// fired and a refused call can be traced (diagnostics.h, and
// SPHERE_D3D9_REFUSALS=1 for one line on standard error per refusal).
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

// X(id, result, reason)
#define SPHERE_D3D9_REFUSAL_TABLE(X)                                                                                  \
    /* Shared by the calls that hand back an object or a pointer. */                                                  \
    X(NullOutPointer, D3DERR_INVALIDCALL, "the pointer that should receive the result is null")                       \
    /* CreateDevice */                                                                                                \
    X(NullPresentParameters, D3DERR_INVALIDCALL, "no presentation parameters were given")                             \
    X(UnknownAdapter, D3DERR_INVALIDCALL, "only the default adapter exists")                                          \
    X(DeviceTypeNotAvailable, D3DERR_NOTAVAILABLE, "only HAL and REF devices are offered")                            \
    X(VertexProcessingNotOne, D3DERR_INVALIDCALL,                                                                     \
      "exactly one of software, hardware or mixed vertex processing must be asked for")                               \
    X(NoDeviceWindow, D3DERR_INVALIDCALL, "neither the device window nor the focus window is a live window")          \
    X(FocusWindowNotLive, D3DERR_INVALIDCALL, "the focus window given is not a live window")                          \
    X(FullScreenNotAvailable, D3DERR_NOTAVAILABLE, "only windowed devices are offered")                               \
    X(UnknownSwapEffect, D3DERR_INVALIDCALL, "the swap effect is not DISCARD, FLIP or COPY")                          \
    X(TooManyBackBuffers, D3DERR_INVALIDCALL, "more than three back buffers were asked for")                          \
    X(MultisamplingNotAvailable, D3DERR_NOTAVAILABLE, "multisampling is not offered")                                 \
    X(UnknownPresentationInterval, D3DERR_INVALIDCALL, "the presentation interval is not DEFAULT, ONE or IMMEDIATE")  \
    X(BackBufferFormatNotAvailable, D3DERR_NOTAVAILABLE, "the back buffer format is neither UNKNOWN nor X8R8G8B8")    \
    X(DepthFormatNotAvailable, D3DERR_NOTAVAILABLE, "the automatic depth buffer format is not D16")                   \
    X(ClientAreaUnreadable, D3DERR_INVALIDCALL, "the device window's client area could not be read")                  \
    X(BackBufferTooLarge, D3DERR_OUTOFVIDEOMEMORY, "a back buffer side is larger than the rendering core draws")      \
    X(BackBufferAllocationFailed, D3DERR_OUTOFVIDEOMEMORY, "memory for the back and depth buffers ran out")           \
    /* SetRenderState */                                                                                              \
    X(RenderStateValueUnknown, D3DERR_INVALIDCALL, "the value is not one Direct3D 9 defines for this render state")   \
    /* SetTransform */                                                                                                \
    X(NullMatrix, D3DERR_INVALIDCALL, "no matrix was given")                                                          \
    X(UnknownTransformState, D3DERR_INVALIDCALL, "the transform state is not one Direct3D 9 defines")                 \
    /* Clear */                                                                                                       \
    X(ClearRectsMissing, D3DERR_INVALIDCALL, "a rectangle count was given without rectangles")                        \
    X(ClearFlagsInvalid, D3DERR_INVALIDCALL, "the flags are empty or hold a bit Direct3D 9 does not define")          \
    X(ClearStencilWithoutStencil, D3DERR_INVALIDCALL, "the depth buffer has no stencil bits to clear")                \
    X(ClearDepthWithoutDepthBuffer, D3DERR_INVALIDCALL, "the device has no depth buffer to clear")                    \
    X(ClearDepthOutOfRange, D3DERR_INVALIDCALL, "the depth value is not a number from 0 to 1")                        \
    /* Scenes: BeginScene, EndScene, Present, DrawPrimitive */                                                        \
    X(SceneOpen, D3DERR_INVALIDCALL, "a scene is open and EndScene must close it first")                              \
    X(SceneNotOpen, D3DERR_INVALIDCALL, "no scene is open and BeginScene must open one first")                        \
    /* Present */                                                                                                     \
    X(PresentRectsNeedCopy, D3DERR_INVALIDCALL, "present rectangles need the COPY swap effect")                       \
    X(PresentSourceOutside, D3DERR_INVALIDCALL, "the source rectangle holds no pixel of the back buffer")             \
    X(PresentWindowNotLive, D3DERR_INVALIDCALL, "the window to present to is not a live window")                      \
    /* CreateVertexBuffer */                                                                                          \
    X(SharedHandleNotSupported, D3DERR_INVALIDCALL, "shared handles belong to Direct3D 9Ex and must be null here")    \
    X(PoolCannotHoldVertexBuffers, D3DERR_INVALIDCALL, "the pool is not DEFAULT, MANAGED or SYSTEMMEM")               \
    X(DynamicInManagedPool, D3DERR_INVALIDCALL, "a dynamic buffer cannot live in the managed pool")                   \
    X(FvfInvalid, D3DERR_INVALIDCALL, "the FVF code has reserved bits or an unknown layout")                          \
    X(BufferShorterThanVertex, D3DERR_INVALIDCALL, "the length is zero or shorter than one vertex of its FVF")        \
    X(BufferTooLarge, E_OUTOFMEMORY, "the length is over the 256 MiB a vertex buffer may have")                       \
    X(BufferAllocationFailed, E_OUTOFMEMORY, "memory for the vertex buffer ran out")                                  \
    /* Lock and Unlock */                                                                                             \
    X(LockRangeOutside, D3DERR_INVALIDCALL, "the range to lock is empty or runs past the end of the buffer")          \
    X(NotLocked, D3DERR_INVALIDCALL, "the buffer is not locked")                                                      \
    /* SetStreamSource */                                                                                             \
    X(UnknownStream, D3DERR_INVALIDCALL, "only stream 0 is read")                                                     \
    X(ForeignBuffer, D3DERR_INVALIDCALL, "the vertex buffer was not made by this device")                             \
    X(StrideTooSmall, D3DERR_INVALIDCALL, "the stride is zero or shorter than one vertex of the buffer's FVF")        \
    X(StreamOffsetPastEnd, D3DERR_INVALIDCALL, "the offset lies past the end of the buffer")                          \
    /* DrawPrimitive */                                                                                               \
    X(PointsAndLinesNotDrawn, D3DERR_INVALIDCALL, "points and lines are not drawn, only triangles")                   \
    X(UnknownPrimitiveType, D3DERR_INVALIDCALL, "the primitive type is not one Direct3D 9 defines")                   \
    X(NoPrimitives, D3DERR_INVALIDCALL, "the primitive count is zero")                                                \
    X(FvfNotDrawable, D3DERR_INVALIDCALL, "only the FVF XYZ | DIFFUSE is drawn")                                      \
    X(NoStreamSource, D3DERR_INVALIDCALL, "no vertex buffer is bound to stream 0")                                    \
    X(StrideTooSmallToDraw, D3DERR_INVALIDCALL, "the stride is shorter than the 16 bytes of an XYZ | DIFFUSE vertex") \
    X(DrawPastBufferEnd, D3DERR_INVALIDCALL, "the vertices to draw run past the end of the bound buffer")

namespace d3d9 {

enum class Refusal : std::uint8_t {
    None,  // nothing refused
#define SPHERE_D3D9_REFUSAL_ID(id, result, reason) id,
    SPHERE_D3D9_REFUSAL_TABLE(SPHERE_D3D9_REFUSAL_ID)
#undef SPHERE_D3D9_REFUSAL_ID
};

// The ids in the table, None not counted: 1 .. kRefusalCount.
#define SPHERE_D3D9_REFUSAL_ONE(id, result, reason) +1
inline constexpr int kRefusalCount = 0 SPHERE_D3D9_REFUSAL_TABLE(SPHERE_D3D9_REFUSAL_ONE);
#undef SPHERE_D3D9_REFUSAL_ONE

// The id as written in the table ("DrawPastBufferEnd"); "None" for None.
const char* RefusalName(Refusal id);
// The table's sentence; empty for None.
const char* RefusalReason(Refusal id);
// The HRESULT a call refused for `id` returns; D3D_OK for None.
HRESULT RefusalResult(Refusal id);

// A refusal as the device or the Direct3D object recorded it.
struct RefusalRecord {
    Refusal id = Refusal::None;
    const char* call = "";  // the refused method's name, e.g. "DrawPrimitive"
};

namespace detail {

// Writes `call`'s refusal as one line on standard error when
// SPHERE_D3D9_REFUSALS is 1 (read once, at the first refusal), then
// returns the table's HRESULT.
HRESULT ReportRefusal(const char* call, Refusal id);

}  // namespace detail
}  // namespace d3d9
