#include "support/MappedWindows.h"

#include <xcb/xcb.h>

#include <poll.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

QByteArray propertyBytes(xcb_connection_t* connection, xcb_get_property_cookie_t cookie) {
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->format != 8) {
        return {};
    }
    return QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

}  // namespace

bool MappedWindows::Window::hasClass(const QString& name) const {
    return instance.compare(name, Qt::CaseInsensitive) == 0 ||
           windowClass.compare(name, Qt::CaseInsensitive) == 0;
}

MappedWindows::MappedWindows(const QString& display) {
    m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(m_connection)) {
        m_problem = QStringLiteral("cannot connect to the X display %1").arg(display);
        return;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    const Reply<xcb_generic_error_t> error(xcb_request_check(
        m_connection,
        xcb_change_window_attributes_checked(m_connection, m_root, XCB_CW_EVENT_MASK, &mask)));
    if (error) {
        m_problem = QStringLiteral("cannot listen on the root window (X error %1)")
                        .arg(int(error->error_code));
        return;
    }
    m_windowType = atom("_NET_WM_WINDOW_TYPE");
    m_toolTipType = atom("_NET_WM_WINDOW_TYPE_TOOLTIP");
    m_netName = atom("_NET_WM_NAME");
    m_utf8 = atom("UTF8_STRING");

    // What is mapped already; whatever changes from now on comes as events.
    const Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree) {
        return;
    }
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            m_mapped.insert(children[i], describe(children[i], attributes->override_redirect));
        }
    }
}

MappedWindows::~MappedWindows() {
    if (m_connection) {
        xcb_disconnect(m_connection);
    }
}

uint32_t MappedWindows::atom(const char* name) {
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : 0;
}

MappedWindows::Window MappedWindows::describe(uint32_t window, bool overrideRedirect) {
    // Asked together, answered in one round trip.
    const auto classCookie =
        xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    const auto netNameCookie = xcb_get_property(m_connection, 0, window, m_netName, m_utf8, 0, 256);
    const auto nameCookie = xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME,
                                             XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
    const auto typeCookie =
        xcb_get_property(m_connection, 0, window, m_windowType, XCB_ATOM_ATOM, 0, 32);

    Window result;
    result.id = window;
    result.overrideRedirect = overrideRedirect;
    const QList<QByteArray> classes = propertyBytes(m_connection, classCookie).split('\0');
    result.instance = QString::fromLatin1(classes.value(0));
    result.windowClass = QString::fromLatin1(classes.value(1));
    const QByteArray netName = propertyBytes(m_connection, netNameCookie);
    const QByteArray name = propertyBytes(m_connection, nameCookie);
    result.name = QString::fromUtf8(netName.isEmpty() ? name : netName);
    const Reply<xcb_get_property_reply_t> types(
        xcb_get_property_reply(m_connection, typeCookie, nullptr));
    if (types && types->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(types.get()));
        for (int i = 0; i < xcb_get_property_value_length(types.get()) / 4; ++i) {
            result.toolTip = result.toolTip || atoms[i] == m_toolTipType;
        }
    }
    return result;
}

QList<MappedWindows::Mapping> MappedWindows::update(int waitMs) {
    QList<Mapping> mappings;
    if (!m_problem.isEmpty()) {
        return mappings;
    }
    for (int round = 0; round < 2; ++round) {
        bool any = false;
        while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
            const Reply<xcb_generic_event_t> event(raw);
            const Clock::time_point at = Clock::now();
            any = true;
            switch (event->response_type & 0x7f) {
                case XCB_MAP_NOTIFY: {
                    const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(raw);
                    if (e->event == m_root) {
                        const Window window = describe(e->window, e->override_redirect);
                        m_mapped.insert(e->window, window);
                        mappings.append({at, window});
                    }
                    break;
                }
                case XCB_UNMAP_NOTIFY: {
                    const auto* e = reinterpret_cast<xcb_unmap_notify_event_t*>(raw);
                    if (e->event == m_root) {
                        m_mapped.remove(e->window);
                    }
                    break;
                }
                case XCB_DESTROY_NOTIFY:
                    m_mapped.remove(reinterpret_cast<xcb_destroy_notify_event_t*>(raw)->window);
                    break;
                case XCB_REPARENT_NOTIFY: {
                    const auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(raw);
                    if (e->parent != m_root) {
                        m_mapped.remove(e->window);
                    }
                    break;
                }
                default:
                    break;
            }
        }
        if (any || round == 1 || waitMs <= 0) {
            break;
        }
        pollfd descriptor{xcb_get_file_descriptor(m_connection), POLLIN, 0};
        // An interrupted wait only ends early; the caller's loop decides what comes next.
        ::poll(&descriptor, 1, waitMs);
    }
    if (xcb_connection_has_error(m_connection)) {
        m_problem = QStringLiteral("the X display closed the connection");
    }
    return mappings;
}
