/*
 * Keeps the single link record, built on the first call.
 */
#include "Application/NodeEditorLink.h"

namespace twk::app {

NodeEditorLink& nodeEditorLink() {
    static NodeEditorLink link;
    return link;
}

} // namespace twk::app
