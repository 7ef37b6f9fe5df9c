// What the I/O layer's helpers need of an image view (TKestrixView): an interface declared
// here and implemented by the view, so that io/ never includes the view layer. It is
// reached from a TKXView, or any TObject, through a cross cast.
#pragma once

class TKestrixIO;

class IKXViewHost {
public:
    // The view's I/O component, made on first use; its working image is the view's.
    virtual TKestrixIO* ViewKestrixIO() = 0;

protected:
    ~IKXViewHost() = default;
};
