/*
 * Shows a JUCE window and its accessibility handlers to screen readers as AT-SPI2 objects on
 * D-Bus. start() asks the session bus for the a11y bus's address; the Connection then joins that
 * bus, puts up its objects and embeds its root in the registry, and sends events only once the
 * registry has answered. After that, two paths share the Node objects: clients' calls, which
 * find() leads from a path to a Node, are answered from the live handlers, while refresh()
 * compares the tree with each Node's snapshot and signals the differences. Changed texts also pass
 * through the AnnouncementQueue to a ring of notification objects.
 */
#include "AtspiBridge.h"

#include "AccessibilityEventHook.h"
#include "AnnouncementQueue.h"
#include "AtspiText.h"

#include <systemd/sd-bus.h>

#include <cmath>
#include <map>
#include <vector>

namespace
{
    // Elements and notifications lie under this prefix, so Node::path() and nodeAt() have to agree
    // on what follows it.
    constexpr const char* objectPrefix = "/org/a11y/atspi/accessible";
    constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
    // Stands for no object in a reference, since a D-Bus object path may not be empty.
    constexpr const char* nullPath = "/org/a11y/atspi/null";

    // AT-SPI2's roles and states, by their numbers on the bus.
    namespace Role
    {
        constexpr uint32_t dialog = 16, frame = 23, image = 27, label = 29, panel = 39,
                           progressBar = 42, pushButton = 43, unknown = 67, application = 75,
                           notification = 101;
    }

    // Each number is the position of a bit in States. A state added here needs a case in
    // stateName() too, or its changes are never sent.
    enum class State : uint32_t
    {
        active = 1, busy = 3, enabled = 8, focusable = 11, focused = 12, horizontal = 14,
        multiLine = 17, sensitive = 24, showing = 25, visible = 30, indeterminate = 32,
        readOnly = 43
    };

    // The name a StateChanged event carries for a bit; visit() sends no such event for a bit that
    // gives nullptr.
    const char* stateName (int bit)
    {
        switch (static_cast<State> (bit))
        {
            case State::active:         return "active";
            case State::busy:           return "busy";
            case State::enabled:        return "enabled";
            case State::focusable:      return "focusable";
            case State::focused:        return "focused";
            case State::horizontal:     return "horizontal";
            case State::multiLine:      return "multi-line";
            case State::sensitive:      return "sensitive";
            case State::showing:        return "showing";
            case State::visible:        return "visible";
            case State::indeterminate:  return "indeterminate";
            case State::readOnly:       return "read-only";
        }

        return nullptr;
    }

    // The 64-bit 1 matters: readOnly is bit 43, and shifting a 32-bit number that far is
    // undefined.
    struct States
    {
        uint64_t bits = 0;
        void set (State s)                  { bits |= uint64_t { 1 } << static_cast<uint32_t> (s); }
        bool has (State s) const            { return (bits & (uint64_t { 1 } << static_cast<uint32_t> (s))) != 0; }
    };

    // Static texts and labels both become Role::label, and that role later gives them the Text
    // interface, the multi-line and read-only states and their title as text.
    uint32_t roleOf (juce::AccessibilityRole role)
    {
        using R = juce::AccessibilityRole;

        switch (role)
        {
            case R::window:        return Role::frame;
            case R::dialogWindow:  return Role::dialog;
            case R::group:         return Role::panel;
            case R::staticText:
            case R::label:         return Role::label;
            case R::button:        return Role::pushButton;
            case R::progressBar:   return Role::progressBar;
            case R::image:         return Role::image;
            default:               return Role::unknown;
        }
    }

    // These names are not translated: GetRoleName and GetLocalizedRoleName are both answered from
    // here.
    const char* roleName (uint32_t role)
    {
        switch (role)
        {
            case Role::dialog:        return "dialog";
            case Role::frame:         return "frame";
            case Role::image:         return "image";
            case Role::label:         return "label";
            case Role::panel:         return "panel";
            case Role::progressBar:   return "progress bar";
            case Role::pushButton:    return "push button";
            case Role::application:   return "application";
            case Role::notification:  return "notification";
            default:                  return "unknown";
        }
    }

    /** A value from the handler's range as AT-SPI's 0 to 100. */
    double asPercent (double value, juce::AccessibilityValueInterface::AccessibleValueRange range)
    {
        // In a range from 0 to 2, the value 0.5 becomes 0.5 * 100 / 2 = 25. An empty range gives 0
        // instead of a division by zero.
        const auto lo = range.getMinimumValue(), hi = range.getMaximumValue();
        return hi > lo ? (value - lo) * 100.0 / (hi - lo) : 0.0;
    }
}

//==============================================================================
/** The bus connections, the objects shown on the a11y bus and what clients were last told of
    each. An object is either the application (the root), an element (one handler's
    component) or the notification through which a changed text is read out. */
class AtspiBridge::Connection final : private juce::FocusChangeListener,
                                      private juce::Timer
{
public:
    // Takes over sessionBus, which dropSession() closes, at the latest from the destructor. The
    // window is held by reference and must outlive the connection.
    explicit Connection (juce::Component& windowToShow, sd_bus* sessionBus)
        : window (windowToShow), session (sessionBus)
    {
    }

    ~Connection() override
    {
        // The hook's listener and the desktop's list both hold plain pointers to this object, so
        // they go first: no refresh can then reach a connection half taken down.
        AccessibilityEventHook::setListener (nullptr);
        juce::Desktop::getInstance().removeFocusChangeListener (this);
        dropSession();

        if (a11y != nullptr)
        {
            // The event loop's callback has captured the bus pointer, so it is removed while the
            // bus still exists and can name its descriptor.
            juce::LinuxEventLoop::unregisterFdCallback (sd_bus_get_fd (a11y));

            // A slot holds a reference to the bus and a callback with a pointer to this object, so
            // the slots are let go before the bus is closed.
            for (auto* slot : slots)
                sd_bus_slot_unref (slot);

            sd_bus_flush_close_unref (a11y);
        }
    }

    /** Asks the session bus for the a11y bus's address, without starting that bus. */
    bool askForAddress()
    {
        // When this returns false, neither the timer nor the watch on the bus has been started,
        // and the caller can drop the connection.
        sd_bus_message* call = nullptr;

        if (sd_bus_message_new_method_call (session, &call, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress") < 0)
            return false;

        sd_bus_message_set_auto_start (call, 0);
        // The slot is kept so that dropSession() can cancel the call; otherwise the answer could
        // come back with a pointer to a deleted connection.
        const auto sent = sd_bus_call_async (session, &addressCall, call, &Connection::addressReceived, this, setupTimeoutUs);
        // The bus holds its own reference to a queued message, so ours can go whether or not the
        // sending worked.
        sd_bus_message_unref (call);

        if (sent < 0)
            return false;

        // The rest of the set-up runs from callbacks: addressReceived(), connectTo(), then
        // embedded(). The timer started here runs on through all of it until embedded() or
        // giveUp() stops it.
        watch (session);
        startTimer (setupPollMs);
        return true;
    }

private:
    // One object on the bus, together with the snapshot that visit() compares it with. The
    // handlers of its properties and methods get the Node as their user data, hence the pointer
    // back to the connection.
    struct Node
    {
        enum class Kind { application, element, notification };

        Node (Connection* ownerToUse, Kind kindOfNode, int idOnBus)
            : owner (ownerToUse), kind (kindOfNode), id (idOnBus)
        {
        }

        Connection* owner;
        Kind kind;
        // 0 for the application, 1 and up for elements, -1 and down for notifications, so that ids
        // of different kinds never clash in a list of children.
        int id;
        // Becomes null by itself when the component is deleted. It stays unset for the application
        // and the notifications.
        juce::Component::SafePointer<juce::Component> component;

        // What clients were last told.
        bool known = false;
        // In a notification, text is not a snapshot but the very words it shows, which nameOf()
        // and textOf() give out.
        juce::String name, description, text, valueText;
        double value = 0.0;
        int progressTenth = -1;   // the last tenth of a progress bar's value read out
        // The bits of a States, so that an exclusive or with the new ones finds the changes.
        uint64_t states = 0;
        // Ids rather than pointers, as a child's Node may have been erased by the time of the next
        // comparison.
        std::vector<int> children;

        // Element 12 gets /org/a11y/atspi/accessible/12, and the notification with id -3 gets
        // /org/a11y/atspi/accessible/notification3. nodeAt() reads both forms back.
        juce::String path() const
        {
            if (kind == Kind::application)
                return rootPath;

            return juce::String (objectPrefix) + (kind == Kind::notification ? "/notification" + juce::String (-id) : "/" + juce::String (id));
        }
    };

    // sd-bus takes time-outs in microseconds, so this is 5 seconds; the poll below is in
    // milliseconds, as JUCE's timer takes it.
    static constexpr uint64_t setupTimeoutUs = 5'000'000;
    static constexpr int setupPollMs = 250;

    //==============================================================================
    void watch (sd_bus* bus)
    {
        // sd-bus has no thread of its own here: JUCE's event loop calls process() on the message
        // thread when the descriptor has something to read. Whoever closes the bus has to
        // unregister the descriptor first.
        juce::LinuxEventLoop::registerFdCallback (sd_bus_get_fd (bus), [this, bus] (int) { process (bus); });
    }

    void process (sd_bus* bus)
    {
        // One call handles at most one message and gives more than 0 while there may be others.
        // Stopping early could leave messages that sd-bus has already read from the descriptor,
        // for which the event loop would not wake us again.
        while (sd_bus_process (bus, nullptr) > 0)
        {
            if (bus == session && session == nullptr)
                return;
        }

        // Answers from the handlers may still wait in the output queue, and the descriptor is
        // watched for input only, so they are pushed out here.
        if (bus == a11y)
            sd_bus_flush (a11y);
    }

    // While setting up, the calls' time-outs are seen when the connection is processed; once
    // registered, only while texts wait to be read out.
    void timerCallback() override
    {
        if (registered)
        {
            // This also sets the interval to the next text, or stops the timer when none waits.
            presentDue();
            sd_bus_flush (a11y);
            return;
        }

        // Null once the address has been answered; from then on only the a11y bus is left to poll.
        if (session != nullptr)
            process (session);

        if (a11y != nullptr && registered)
            stopTimer();
        else if (a11y != nullptr)
            process (a11y);
    }

    // Ends the session bus's part. A second call returns at once, so giveUp() and the destructor
    // need not know how far the set-up got.
    void dropSession()
    {
        if (session == nullptr)
            return;

        // Dropping the slot cancels a call still waiting for its answer. sd_bus_slot_unref()
        // returns nullptr, which clears the field as well.
        addressCall = sd_bus_slot_unref (addressCall);
        juce::LinuxEventLoop::unregisterFdCallback (sd_bus_get_fd (session));
        // The field is cleared before the bus is closed, so that no later step takes the closing
        // bus for a usable one.
        auto* bus = session;
        session = nullptr;
        sd_bus_flush_close_unref (bus);
    }

    // Leaves the connection in place but silent: it has not been registered, so refresh() does
    // nothing, and no second attempt is made.
    void giveUp()
    {
        stopTimer();
        dropSession();
    }

    // Runs inside sd_bus_process() on the session bus. That bus must not be closed underneath the
    // call, so both outcomes are only posted to the message thread, with a weak reference in case
    // the connection is gone by then.
    static int addressReceived (sd_bus_message* reply, void* userData, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*> (userData);
        const char* address = nullptr;

        // A time-out arrives here too, since sd-bus delivers it as an error reply, just as when
        // nobody on the session bus owns the name that was called.
        if (sd_bus_message_is_method_error (reply, nullptr) || sd_bus_message_read (reply, "s", &address) < 0 || address == nullptr)
        {
            juce::MessageManager::callAsync ([safe = juce::WeakReference<Connection> (&self)]
                                             { if (safe != nullptr) safe->giveUp(); });
            return 0;
        }

        // address points into the reply, which does not outlive the callback, so the posted
        // function needs a copy.
        const juce::String busAddress (address);
        juce::MessageManager::callAsync ([safe = juce::WeakReference<Connection> (&self), busAddress]
                                         {
                                             if (safe == nullptr)
                                                 return;

                                             safe->dropSession();

                                             // connectTo() can fail while the set-up timer is
                                             // still running, and giveUp() is what stops it.
                                             if (! safe->connectTo (busAddress))
                                                 safe->giveUp();
                                         });
        return 0;
    }

    // Joins the bus at the address as a client, puts up the objects and asks the registry to embed
    // the root. True only means that the request is out; embedded() learns whether it was
    // accepted.
    bool connectTo (const juce::String& address)
    {
        if (sd_bus_new (&a11y) < 0)
            return false;

        // A connection made from an address is a plain one between two peers unless told
        // otherwise. As a bus client it greets the bus first and is given a unique name.
        if (sd_bus_set_address (a11y, address.toRawUTF8()) < 0
            || sd_bus_set_bus_client (a11y, 1) < 0
            || sd_bus_start (a11y) < 0)
        {
            a11y = sd_bus_unref (a11y);
            return false;
        }

        const char* unique = nullptr;

        // Waits until the bus has answered the greeting, as there is no name before that. The name
        // is one half of each reference to our objects, the path being the other.
        if (sd_bus_get_unique_name (a11y, &unique) < 0 || unique == nullptr)
        {
            a11y = sd_bus_flush_close_unref (a11y);
            return false;
        }

        uniqueName = unique;
        // The objects have to be up before Embed goes out, because the registry and its clients
        // may ask about the root as soon as they hear of it.
        addObjects();

        sd_bus_message* call = nullptr;

        if (sd_bus_message_new_method_call (a11y, &call, "org.a11y.atspi.Registry", rootPath, "org.a11y.atspi.Socket", "Embed") < 0)
            return false;

        // A reference to our root: the bus name to call and the path of the object there.
        sd_bus_message_append (call, "(so)", uniqueName.toRawUTF8(), rootPath);
        sd_bus_slot* embedSlot = nullptr;
        const auto sent = sd_bus_call_async (a11y, &embedSlot, call, &Connection::embedded, this, setupTimeoutUs);
        sd_bus_message_unref (call);

        if (sent < 0)
            return false;

        // Kept until the destructor, so that an Embed still pending then is cancelled and cannot
        // call back into a deleted connection.
        slots.push_back (embedSlot);
        watch (a11y);
        // Pushes the Embed call out now rather than at the next wake-up.
        sd_bus_flush (a11y);
        return true;
    }

    // The registry answers with a reference to the desktop object, which becomes the root's
    // parent. After an error the connection stays on the bus, but with registered still false it
    // sends no events.
    static int embedded (sd_bus_message* reply, void* userData, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*> (userData);
        const char* name = nullptr;
        const char* path = nullptr;

        if (sd_bus_message_is_method_error (reply, nullptr) || sd_bus_message_read (reply, "(so)", &name, &path) < 0)
        {
            self.stopTimer();
            return 0;
        }

        // Both strings belong to the reply, so they are copied into members before it goes.
        self.desktopName = name;
        self.desktopPath = path;
        self.registered = true;
        self.stopTimer();

        // Posted, so that the tree is not walked inside sd_bus_process(). The first refresh()
        // finds no Node known yet, so it only records the state of the tree and sends no change
        // events; later changes are measured against that record.
        juce::MessageManager::callAsync ([safe = juce::WeakReference<Connection> (&self)]
                                         {
                                             if (safe == nullptr)
                                                 return;

                                             // A plain pointer is enough, because the destructor
                                             // clears the listener. Which component changed, and
                                             // how, is ignored: refresh() compares the whole tree.
                                             AccessibilityEventHook::setListener ([c = safe.get()] (juce::Component&, juce::AccessibilityEvent) { c->refresh(); });
                                             juce::Desktop::getInstance().addFocusChangeListener (safe.get());
                                             safe->refresh();
                                         });
        return 0;
    }

    // Focus moves come from the desktop rather than the hook, but lead to the same comparison, so
    // which component has the focus is read from the tree.
    void globalFocusChanged (juce::Component*) override   { refresh(); }

    //==============================================================================
    // The objects.

    Node& nodeFor (juce::Component& component)
    {
        // ids is keyed by address, and a new component may be placed where a deleted one was. The
        // old Node's SafePointer is null by then and does not match, so the new component gets an
        // id of its own instead of its predecessor's snapshot.
        const auto found = ids.find (&component);

        if (found != ids.end())
            if (const auto node = nodes.find (found->second); node != nodes.end() && node->second->component == &component)
                return *node->second;

        // Ids only count up, so a path that a client still holds from a deleted element does not
        // come to mean another one.
        const auto id = nextId++;
        auto node = std::make_unique<Node> (this, Node::Kind::element, id);
        node->component = &component;
        ids[&component] = id;
        // The Node lives on the heap, so references to it stay good when the map grows, as it can
        // in the middle of visit().
        return *(nodes[id] = std::move (node));
    }

    Node* nodeAt (const char* path)
    {
        // Turns a path from a client back into a Node. With nullptr, find() tells sd-bus that
        // there is no such object.
        const juce::String p (path);

        if (p == rootPath)
            return &application;

        for (auto& n : notifications)
            if (p == n->path())
                return n.get();

        // For /org/a11y/atspi/accessible/12 the tail is 12. Anything but digits is refused first,
        // as getIntValue() would make some number even of other text.
        const auto tail = p.fromLastOccurrenceOf ("/", false, false);

        if (! tail.containsOnly ("0123456789") || tail.isEmpty())
            return nullptr;

        const auto found = nodes.find (tail.getIntValue());

        // A Node can outlast its component until the next refresh() clears it out, and must not be
        // given to a client in the meantime.
        if (found == nodes.end() || found->second->component == nullptr)
            return nullptr;

        return found->second.get();
    }

    // Gives nullptr for the application, for notifications, for deleted components and for
    // components that have no handler at the moment, so callers need an answer for that case.
    static juce::AccessibilityHandler* handlerOf (const Node& node)
    {
        if (node.kind != Node::Kind::element || node.component == nullptr)
            return nullptr;

        return node.component->getAccessibilityHandler();
    }

    // The window's Node is made on first use like any other element's, with an ordinary id.
    Node& windowNode()     { return nodeFor (window); }

    // The tree as clients see it, built anew from the handlers on each call: the application holds
    // the window, the window its handler's children and, last, the current notification. A window
    // with 3 child handlers thus has 4 children.
    std::vector<Node*> childrenOf (const Node& node)
    {
        std::vector<Node*> result;

        if (node.kind == Node::Kind::application)
        {
            result.push_back (&windowNode());
        }
        else if (auto* handler = handlerOf (node))
        {
            // This makes Nodes for components not met before, so a client's question can create
            // one ahead of the refresh() that first records it.
            for (auto* child : handler->getChildren())
                result.push_back (&nodeFor (child->getComponent()));

            // The other notifications are left out of the list, but nodeAt() still finds them by
            // their paths, so one that a client comes to late can be read.
            if (node.component == &window)
                result.push_back (&currentNotification());
        }

        return result;
    }

    // The way up that belongs to childrenOf(). A notification's parent is the window even while
    // another one is listed as the window's child.
    Node* parentOf (Node& node)
    {
        if (node.kind == Node::Kind::application)
            return nullptr;

        if (node.kind == Node::Kind::notification || node.component == &window)
            return node.kind == Node::Kind::notification ? &windowNode() : &application;

        if (auto* handler = handlerOf (node))
            if (auto* parent = handler->getParent())
                return &nodeFor (parent->getComponent());

        // An element whose handler is gone, or has no parent handler, is hung under the window, so
        // that a client going upwards still reaches the root.
        return &windowNode();
    }

    uint32_t roleOf (const Node& node) const
    {
        switch (node.kind)
        {
            case Node::Kind::application:   return Role::application;
            case Node::Kind::notification:  return Role::notification;
            case Node::Kind::element:       break;
        }

        // The leading :: picks the free function, which this member of the same name would
        // otherwise hide.
        if (auto* handler = handlerOf (node))
            return ::roleOf (handler->getRole());

        return Role::unknown;
    }

    // Both the Name property and the comparison in visit() use this. A notification's name is the
    // text to be read out. Without a JUCE application object, the application goes by the window's
    // name.
    juce::String nameOf (const Node& node) const
    {
        switch (node.kind)
        {
            case Node::Kind::application:   return juce::JUCEApplicationBase::getInstance() != nullptr
                                                       ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                                                       : window.getName();
            case Node::Kind::notification:  return node.text;
            case Node::Kind::element:       break;
        }

        if (auto* handler = handlerOf (node))
            return handler->getTitle();

        return {};
    }

    // Empty for the application and for notifications, which have no handler.
    juce::String descriptionOf (const Node& node) const
    {
        if (auto* handler = handlerOf (node))
            return handler->getDescription();

        return {};
    }

    /** The text the Text interface reads: a static text's or label's words. */
    juce::String textOf (const Node& node) const
    {
        if (node.kind == Node::Kind::notification)
            return node.text;

        if (auto* handler = handlerOf (node))
        {
            // The text interface comes first, and only a label without one falls back to its
            // title. Other roles without a text interface have no text.
            if (auto* textInterface = handler->getTextInterface())
                return textInterface->getAllText();

            if (roleOf (node) == Role::label)
                return handler->getTitle();
        }

        return {};
    }

    bool hasText (const Node& node) const
    {
        // This has to accept the nodes that textOf() finds words for, as interfacesOf() offers the
        // Text interface by this answer.
        if (node.kind == Node::Kind::notification)
            return true;

        auto* handler = handlerOf (node);
        return handler != nullptr && (handler->getTextInterface() != nullptr || roleOf (node) == Role::label);
    }

    // Decides both whether the Action interface is offered and whether doAction() posts a press,
    // so the two cannot drift apart.
    static bool canPress (const Node& node)
    {
        auto* handler = handlerOf (node);
        return handler != nullptr && handler->getActions().contains (juce::AccessibilityActionType::press);
    }

    // The result belongs to the handler and must not be kept beyond the call in hand.
    static juce::AccessibilityValueInterface* valueOf (const Node& node)
    {
        auto* handler = handlerOf (node);
        return handler != nullptr ? handler->getValueInterface() : nullptr;
    }

    // getState() answers with this and visit() compares it with the snapshot, so a rule changed
    // here changes both the answers and the events.
    States statesOf (const Node& node) const
    {
        States s;

        if (node.kind == Node::Kind::notification)
        {
            // A notification counts as showing from its first text on: later texts replace that
            // one, and nothing clears it.
            if (node.text.isNotEmpty())
            {
                s.set (State::visible);
                s.set (State::showing);
            }

            return s;
        }

        auto* handler = handlerOf (node);

        // No states at all, which is also what the application gets.
        if (handler == nullptr)
            return s;

        const auto& component = handler->getComponent();

        if (component.isVisible())
            s.set (State::visible);

        if (component.isShowing())
            s.set (State::showing);

        if (component.isEnabled())
        {
            s.set (State::enabled);
            s.set (State::sensitive);
        }

        // The window is told as active rather than focused, from its peer's focus. Focusable and
        // focused are left to the components inside it.
        if (&component == &window)
        {
            if (auto* peer = window.getPeer(); peer != nullptr && peer->isFocused())
                s.set (State::active);
        }
        else if (component.getWantsKeyboardFocus())
        {
            s.set (State::focusable);

            // false leaves out a focus held by a child, so a component around the focused one does
            // not claim the state too.
            if (component.hasKeyboardFocus (false))
                s.set (State::focused);
        }

        if (roleOf (node) == Role::label)
        {
            s.set (State::multiLine);
            s.set (State::readOnly);
        }

        if (auto* value = handler->getValueInterface())
        {
            if (value->isReadOnly())
                s.set (State::readOnly);

            if (handler->getRole() == juce::AccessibilityRole::progressBar)
            {
                s.set (State::horizontal);

                // No percentage on the bar: it shows stripes.
                if (value->getCurrentValueAsString().isEmpty())
                {
                    s.set (State::busy);
                    s.set (State::indeterminate);
                }
            }
        }

        return s;
    }

    juce::StringArray interfacesOf (const Node& node) const
    {
        // find() lets a call through only for an interface listed here, and getInterfaces() gives
        // clients the same list. The names have to match those in addObjects() letter for letter,
        // or the table there cannot be reached.
        juce::StringArray result { "org.a11y.atspi.Accessible" };

        // The application has no place on the screen, so it gets no Component interface.
        if (node.kind == Node::Kind::application)
            result.add ("org.a11y.atspi.Application");
        else
            result.add ("org.a11y.atspi.Component");

        if (hasText (node))
            result.add ("org.a11y.atspi.Text");

        if (valueOf (node) != nullptr)
            result.add ("org.a11y.atspi.Value");

        if (canPress (node))
            result.add ("org.a11y.atspi.Action");

        return result;
    }

    //==============================================================================
    // Events: what changed since clients were last told.

    void refresh()
    {
        // Nothing is recorded before the registration either, so the first refresh after it starts
        // from a clean slate.
        if (! registered || a11y == nullptr)
            return;

        forgetDeleted();

        // The new texts first, in the order of the tree: a button renamed or focused further on
        // in this refresh is said at once, so what is to be read before it must be queued by then.
        for (auto& [id, node] : nodes)
            if (node->known && node->component != nullptr)
                if (const auto text = textOf (*node); text != node->text && text.isNotEmpty())
                    announcements.add (text, AnnouncementQueue::Kind::text);

        // visit() only notes who gained the focus. The Focus event waits until the whole tree has
        // been gone through, so that clients have heard by then that the old element lost it,
        // wherever that one stands in the tree.
        Node* gainedFocus = nullptr;
        visit (application, gainedFocus);

        if (gainedFocus != nullptr)
            emit (*gainedFocus, "org.a11y.atspi.Event.Focus", "Focus", "", 0, 0);

        // Shows what this refresh queued if nothing is being said, and otherwise sets the timer
        // for it.
        presentDue();
        sd_bus_flush (a11y);
    }

    // Compares one node with its snapshot, sends events for the differences, stores the new
    // snapshot and goes on to the children. A node not yet known sends no change events of its
    // own; clients hear of it through the add event of a known parent.
    void visit (Node& node, Node*& gainedFocus)
    {
        // Taken once and used to the end: presentAll() below moves on to another notification, and
        // the events and the new snapshot have to speak of the same children.
        const auto children = childrenOf (node);
        std::vector<int> childIds;

        for (auto* child : children)
            childIds.push_back (child->id);

        const auto name = nameOf (node);
        const auto description = descriptionOf (node);
        const auto text = textOf (node);
        const auto states = statesOf (node).bits;
        juce::String valueText;
        double value = 0.0;

        if (auto* v = valueOf (node))
        {
            valueText = v->getCurrentValueAsString();
            value = asPercent (v->getCurrentValue(), v->getRange());

            // Done for unknown nodes too, so that progressTenth has its starting point.
            // noteProgress() itself queues nothing for them.
            if (roleOf (node) == Role::progressBar)
                noteProgress (node, valueText, value);
        }

        if (node.known)
        {
            // With 4, 5, 6 in the snapshot and 4, 6, 7 now, child 5 is sent as removed with its
            // old index 1, then child 7 as added with its new index 2.
            for (size_t i = 0; i < node.children.size(); ++i)
                if (std::find (childIds.begin(), childIds.end(), node.children[i]) == childIds.end())
                    if (auto* gone = childById (node.children[i]))
                        emitChild (node, "remove", (int) i, *gone);

            for (size_t i = 0; i < childIds.size(); ++i)
                if (std::find (node.children.begin(), node.children.end(), childIds[i]) == node.children.end())
                    emitChild (node, "add", (int) i, *children[i]);

            // The whole text is sent as replaced, not just the part that differs: going from Yes
            // to No gives a delete with 0 and 3, then an insert with 0 and 2.
            if (text != node.text && node.kind == Node::Kind::element)
            {
                if (node.text.isNotEmpty())
                    emitWithString (node, "TextChanged", "delete", 0, node.text.length(), node.text);

                if (text.isNotEmpty())
                    emitWithString (node, "TextChanged", "insert", 0, text.length(), text);
            }

            // A renamed or newly focused button is a new screen or question, which Orca reads at
            // once: what waits is given first, so that all is read in the order it came (the
            // new screen's words then cut it short).
            if ((name != node.name && roleOf (node) == Role::pushButton)
                || ((states & ~node.states) & (uint64_t { 1 } << static_cast<uint32_t> (State::focused))) != 0)
                presentAll();

            if (name != node.name)
                emitWithString (node, "PropertyChange", "accessible-name", 0, 0, name);

            if (description != node.description)
                emitWithString (node, "PropertyChange", "accessible-description", 0, 0, description);

            // While the value has a text, only a new text counts: going from 37.1 to 37.4 with the
            // text still 37% sends nothing. Without a text the numbers are compared.
            if (valueText != node.valueText || (valueText.isEmpty() && value != node.value))
                emitValue (node, value);

            // Only the bits that differ are left: going from enabled (bit 8) to enabled and
            // focused (bits 8 and 12) leaves bit 12, sent as focused with a 1.
            const auto changed = states ^ node.states;

            for (int bit = 0; bit < 64; ++bit)
            {
                if ((changed & (uint64_t { 1 } << bit)) == 0)
                    continue;

                const bool on = (states & (uint64_t { 1 } << bit)) != 0;

                if (auto* stateText = stateName (bit))
                    emit (node, "org.a11y.atspi.Event.Object", "StateChanged", stateText, on ? 1 : 0, 0);

                // The same reference is passed down the whole tree, so refresh() learns of the
                // element however deep it lies.
                if (static_cast<State> (bit) == State::focused && on)
                    gainedFocus = &node;

                // A change of the active state is told twice: as a state above, and here as an
                // event of the window.
                if (static_cast<State> (bit) == State::active)
                    emit (node, "org.a11y.atspi.Event.Window", on ? "Activate" : "Deactivate", "", 0, 0);
            }
        }

        // The snapshot is replaced only now, after everything above has been compared with the old
        // one. Storing a field earlier would hide its change.
        node.known = true;
        node.children = childIds;
        node.name = name;
        node.description = description;
        node.valueText = valueText;
        node.value = value;
        node.states = states;

        if (node.kind == Node::Kind::element)
            node.text = text;


        // Notifications are left out: showNotification() sends their events itself at the moment a
        // text is shown.
        for (auto* child : children)
            if (child->kind == Node::Kind::element)
                visit (*child, gainedFocus);
    }

    /** A component that went away takes its object with it. */
    void forgetDeleted()
    {
        // Erasing gives the next entry, so the loop steps on by itself only past an entry it
        // keeps. The Node goes together with its entry in ids.
        for (auto it = ids.begin(); it != ids.end();)
        {
            const auto node = nodes.find (it->second);

            if (node == nodes.end() || node->second->component == nullptr)
            {
                if (node != nodes.end())
                    nodes.erase (node);

                it = ids.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    Node* childById (int id)
    {
        // Notification ids count down from -1 while the list counts up from 0: id -3 is
        // notifications[2].
        if (id < 0 && -id <= (int) notifications.size())
            return notifications[(size_t) (-id - 1)].get();

        // The id may come from an old snapshot, so its Node may have been erased since.
        const auto found = nodes.find (id);
        return found != nodes.end() ? found->second.get() : nullptr;
    }

    /** A text read out by Orca as a notification that shows. Each text gets the next of a few
        notification objects: Orca reads a notification's name when it comes to the event,
        not as it was sent, and skips a "showing" event of an object that has a newer one
        waiting, so texts through one object close together would be lost. */
    void showNotification (const juce::String& text)
    {
        // Goes round: with 16 objects, index 15 is followed by 0.
        newestNotification = (newestNotification + 1) % notifications.size();
        auto& shown = currentNotification();
        // Only this object's text changes. The one shown before keeps its own, so a client that
        // comes to it late still finds the right words.
        shown.text = text;
        emitWithString (shown, "PropertyChange", "accessible-name", 0, 0, text);
        // Sent without a look at the earlier state: an object used a second time has been showing
        // since its first text, and a comparison would find nothing to tell.
        emit (shown, "org.a11y.atspi.Event.Object", "StateChanged", "showing", 1, 0);
    }

    Node& currentNotification()     { return *notifications[newestNotification]; }

    // The queue's clock. Only differences between its times matter, so where it starts from does
    // not.
    static double nowMs()    { return juce::Time::getMillisecondCounterHiRes(); }

    void presentAll()
    {
        // Leaves the timer alone: the presentDue() at the end of the same refresh() sets it by the
        // queue's new state.
        for (const auto& text : announcements.takeAll (nowMs()))
            showNotification (text);
    }

    /** Shows the texts that are due, and sets the timer for the next one. */
    void presentDue()
    {
        // One time serves the whole call. Giving out a text keeps the queue busy for at least 320
        // ms (250 + 70 for one character), so the loop shows at most one text, and the rest is
        // left to the timer.
        const auto now = nowMs();

        while (const auto text = announcements.takeDue (now))
            showNotification (*text);

        // A wait of 1649.3 ms is rounded up to 1650; rounded down, the timer would come too early
        // and find nothing due.
        if (const auto due = announcements.nextDueMs())
            startTimer (juce::jmax (1, (int) std::ceil (*due - now)));
        else
            stopTimer();
    }

    /** The progress bar is read at each tenth it reaches, from its own text of the value. */
    void noteProgress (Node& node, const juce::String& valueText, double percent)
    {
        // At 37 percent the tenth is 3, at 40 it is 4. The 1e-9 keeps a 40 that the arithmetic
        // left at 39.9999999999 from counting as 3. A bar without a text gets -1.
        const auto tenth = valueText.isEmpty() ? -1 : (int) std::floor (percent / 10.0 + 1e-9);

        // Only a higher tenth is read: going from 35 to 62 queues one figure, not three, and going
        // from 62 to 65 queues none. Tenth 0 is passed over.
        if (tenth > node.progressTenth && tenth > 0 && node.known)
            announcements.add (valueText, AnnouncementQueue::Kind::progress);

        // Stored even when it is lower, so that a bar which starts over is read again at each
        // tenth it reaches.
        node.progressTenth = tenth;
    }

    // Every AT-SPI event has the same arguments: a detail, two numbers, one value and a
    // dictionary clients may ignore.
    template <typename AppendValue>
    void emitWith (const Node& node, const char* interface, const char* member, const char* detail,
                   int detail1, int detail2, const char* valueType, AppendValue&& appendValue)
    {
        // The body has the signature siiva{sv}. appendValue has to write exactly one value of
        // valueType, as a variant holds just one.
        sd_bus_message* signal = nullptr;

        if (sd_bus_message_new_signal (a11y, &signal, node.path().toRawUTF8(), interface, member) < 0)
            return;

        sd_bus_message_append (signal, "sii", detail, detail1, detail2);
        sd_bus_message_open_container (signal, 'v', valueType);
        appendValue (signal);
        sd_bus_message_close_container (signal);
        // The dictionary is empty but still has to be written, since clients expect its place in
        // the signature.
        sd_bus_message_open_container (signal, 'a', "{sv}");
        sd_bus_message_close_container (signal);
        // The nullptr means that no cookie is wanted, as a signal gets no answer to match it with.
        sd_bus_send (a11y, signal, nullptr);
        sd_bus_message_unref (signal);
    }

    // For events whose value says nothing: the integer 0 fills its place in the arguments.
    void emit (const Node& node, const char* interface, const char* member, const char* detail, int d1, int d2)
    {
        emitWith (node, interface, member, detail, d1, d2, "i", [] (sd_bus_message* m) { sd_bus_message_append (m, "i", 0); });
    }

    // s is the new name or description, or the text deleted or inserted. For such a text, d1 is
    // where it starts and d2 its length.
    void emitWithString (const Node& node, const char* member, const char* detail, int d1, int d2, const juce::String& s)
    {
        emitWith (node, "org.a11y.atspi.Event.Object", member, detail, d1, d2, "s",
                  [&] (sd_bus_message* m) { sd_bus_message_append (m, "s", s.toRawUTF8()); });
    }

    // The value is on the scale from 0 to 100 already, as visit() converts it before comparing.
    void emitValue (const Node& node, double value)
    {
        emitWith (node, "org.a11y.atspi.Event.Object", "PropertyChange", "accessible-value", 0, 0, "d",
                  [&] (sd_bus_message* m) { sd_bus_message_append (m, "d", value); });
    }

    // The reference carries our own bus name, because the children are objects of this same
    // connection.
    void emitChild (const Node& node, const char* detail, int index, const Node& child)
    {
        emitWith (node, "org.a11y.atspi.Event.Object", "ChildrenChanged", detail, index, 0, "(so)",
                  [&] (sd_bus_message* m) { sd_bus_message_append (m, "(so)", uniqueName.toRawUTF8(), child.path().toRawUTF8()); });
    }

    //==============================================================================
    // The D-Bus side: one fallback handler per interface under the objects' prefix.

    void addObjects()
    {
        // Each table is put up for the whole prefix; it is find() that keeps a node from answering
        // to an interface it does not have.
        add ("org.a11y.atspi.Accessible", accessibleVtable);
        add ("org.a11y.atspi.Application", applicationVtable);
        add ("org.a11y.atspi.Component", componentVtable);
        add ("org.a11y.atspi.Text", textVtable);
        add ("org.a11y.atspi.Value", valueVtable);
        add ("org.a11y.atspi.Action", actionVtable);

        // Clients ask every application for its cache of objects; this one keeps none, so
        // they ask each object itself.
        sd_bus_slot* slot = nullptr;

        // The cache's path lies outside the objects' prefix, so it gets a table of its own, with
        // the connection rather than a Node as user data.
        if (sd_bus_add_object_vtable (a11y, &slot, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", cacheVtable, this) >= 0)
            slots.push_back (slot);
    }

    static int getItems (sd_bus_message* call, void*, sd_bus_error*)
    {
        // Opening and closing the array with nothing in between makes a complete, empty answer of
        // the right type.
        return reply (call, [] (sd_bus_message* m)
        {
            sd_bus_message_open_container (m, 'a', "((so)(so)(so)iiassusau)");
            return sd_bus_message_close_container (m);
        });
    }

    // sd-bus keeps using a table after it was added, so these are static. The signature strings in
    // them have to match what each handler reads and appends.
    static constexpr sd_bus_vtable cacheVtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_METHOD ("GetItems", "", "a((so)(so)(so)iiassusau)", getItems, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END
    };

    void add (const char* interface, const sd_bus_vtable* vtable)
    {
        sd_bus_slot* slot = nullptr;

        // A fallback table serves all paths below the prefix, so elements can come and go without
        // being put up or taken down one by one. find() looks up the Node for each call.
        if (sd_bus_add_fallback_vtable (a11y, &slot, objectPrefix, interface, vtable, &Connection::find, this) >= 0)
            slots.push_back (slot);
    }

    // sd-bus asks this before it calls a handler. With 1, the Node in found becomes the handler's
    // user data; with 0, the object counts as not having this interface.
    static int find (sd_bus*, const char* path, const char* interface, void* userData, void** found, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*> (userData);
        auto* node = self.nodeAt (path);

        if (node == nullptr || ! self.interfacesOf (*node).contains (interface))
            return 0;

        *found = node;
        return 1;
    }

    // Only for handlers in tables put up through add(), where find() supplies the user data. The
    // cache's table passes the connection instead.
    static Node& nodeOf (void* userData)    { return *static_cast<Node*> (userData); }

    // Writes a reference to one of our own objects, or the null path for nullptr, which is how a
    // missing child or a point with nothing under it is told.
    int appendReference (sd_bus_message* m, const Node* node)
    {
        if (node == nullptr)
            return sd_bus_message_append (m, "(so)", uniqueName.toRawUTF8(), nullPath);

        return sd_bus_message_append (m, "(so)", uniqueName.toRawUTF8(), node->path().toRawUTF8());
    }

    template <typename Fill>
    static int reply (sd_bus_message* call, Fill&& fill)
    {
        // For answers that need containers or further steps. A negative result goes back to
        // sd-bus, which sends the caller an error, so an answer that could not be filled does not
        // go out.
        sd_bus_message* answer = nullptr;

        if (const auto r = sd_bus_message_new_method_return (call, &answer); r < 0)
            return r;

        auto r = fill (answer);

        // sd-bus takes the bus from the message when it is given none.
        if (r >= 0)
            r = sd_bus_send (nullptr, answer, nullptr);

        sd_bus_message_unref (answer);
        return r;
    }

    // org.a11y.atspi.Accessible
    static int getName (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        // The temporary string lives until the end of the statement, and sd-bus has copied its
        // characters by then. The other getters rest on this as well.
        return sd_bus_message_append (m, "s", node.owner->nameOf (node).toRawUTF8());
    }

    static int getDescription (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        return sd_bus_message_append (m, "s", node.owner->descriptionOf (node).toRawUTF8());
    }

    static int getHelpText (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        auto* handler = handlerOf (nodeOf (u));
        return sd_bus_message_append (m, "s", handler != nullptr ? handler->getHelp().toRawUTF8() : "");
    }

    static int getParent (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        auto& self = *node.owner;

        // The root's parent is no object of ours but the desktop that the registry named in
        // embedded(), so appendReference() with its fixed bus name cannot write it.
        if (node.kind == Node::Kind::application)
            return sd_bus_message_append (m, "(so)", self.desktopName.toRawUTF8(), self.desktopPath.toRawUTF8());

        return self.appendReference (m, self.parentOf (node));
    }

    static int getChildCount (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        // Counted through childrenOf(), so the window's notification is included and the number
        // agrees with GetChildren.
        return sd_bus_message_append (m, "i", (int32_t) node.owner->childrenOf (node).size());
    }

    static int getEmptyString (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_message_append (m, "s", "");
    }

    static int getLocale (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_message_append (m, "s", juce::SystemStats::getUserLanguage().toRawUTF8());
    }

    static int getChildAtIndex (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        int32_t index = 0;

        if (const auto r = sd_bus_message_read (call, "i", &index); r < 0)
            return r;

        const auto children = node.owner->childrenOf (node);
        // The index comes from a client. A negative one, or one past the end, gives the null
        // reference rather than an error.
        const auto* child = index >= 0 && (size_t) index < children.size() ? children[(size_t) index] : nullptr;
        return reply (call, [&] (sd_bus_message* m) { return node.owner->appendReference (m, child); });
    }

    static int getChildren (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);

        return reply (call, [&] (sd_bus_message* m)
        {
            sd_bus_message_open_container (m, 'a', "(so)");

            for (auto* child : node.owner->childrenOf (node))
                node.owner->appendReference (m, child);

            return sd_bus_message_close_container (m);
        });
    }

    static int getIndexInParent (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        // Stays at -1 if the parent does not list the node, as with a notification that is no
        // longer the current one. The root, which has no Node as its parent, answers 0.
        int32_t index = -1;

        if (auto* parent = node.owner->parentOf (node))
        {
            const auto siblings = node.owner->childrenOf (*parent);
            const auto found = std::find (siblings.begin(), siblings.end(), &node);

            if (found != siblings.end())
                index = (int32_t) (found - siblings.begin());
        }
        else
        {
            index = 0;
        }

        return sd_bus_reply_method_return (call, "i", index);
    }

    static int getRelationSet (sd_bus_message* call, void*, sd_bus_error*)
    {
        return reply (call, [] (sd_bus_message* m)
        {
            sd_bus_message_open_container (m, 'a', "(ua(so))");
            return sd_bus_message_close_container (m);
        });
    }

    static int getRole (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        return sd_bus_reply_method_return (call, "u", node.owner->roleOf (node));
    }

    static int getRoleName (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        return sd_bus_reply_method_return (call, "s", roleName (node.owner->roleOf (node)));
    }

    static int getState (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        const auto bits = node.owner->statesOf (node).bits;

        return reply (call, [&] (sd_bus_message* m)
        {
            // The 64 bits go out as two words, the low one first: showing (25) is bit 25 of the
            // first, readOnly (43) is bit 11 of the second. The 2 is the length of the array.
            return sd_bus_message_append (m, "au", 2, (uint32_t) (bits & 0xffffffffu), (uint32_t) (bits >> 32));
        });
    }

    static int getAttributes (sd_bus_message* call, void*, sd_bus_error*)
    {
        return reply (call, [] (sd_bus_message* m)
        {
            // The 1 is the number of entries in the dictionary, each a key and a value.
            return sd_bus_message_append (m, "a{ss}", 1, "toolkit", "JUCE");
        });
    }

    static int getApplication (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        // The same answer for all nodes, so a client can go from any element straight to the root.
        return reply (call, [&] (sd_bus_message* m) { return node.owner->appendReference (m, &node.owner->application); });
    }

    static int getInterfaces (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        const auto interfaces = node.owner->interfacesOf (node);

        return reply (call, [&] (sd_bus_message* m)
        {
            sd_bus_message_open_container (m, 'a', "s");

            for (const auto& name : interfaces)
                sd_bus_message_append (m, "s", name.toRawUTF8());

            return sd_bus_message_close_container (m);
        });
    }

    // A property's getter appends to an answer that sd-bus has begun, while a method builds and
    // sends its own; hence the two kinds of handler signature.
    static constexpr sd_bus_vtable accessibleVtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_PROPERTY ("Name", "s", getName, 0, 0),
        SD_BUS_PROPERTY ("Description", "s", getDescription, 0, 0),
        SD_BUS_PROPERTY ("HelpText", "s", getHelpText, 0, 0),
        SD_BUS_PROPERTY ("Parent", "(so)", getParent, 0, 0),
        SD_BUS_PROPERTY ("ChildCount", "i", getChildCount, 0, 0),
        SD_BUS_PROPERTY ("Locale", "s", getLocale, 0, 0),
        SD_BUS_PROPERTY ("AccessibleId", "s", getEmptyString, 0, 0),
        SD_BUS_METHOD ("GetChildAtIndex", "i", "(so)", getChildAtIndex, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetChildren", "", "a(so)", getChildren, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetIndexInParent", "", "i", getIndexInParent, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetRelationSet", "", "a(ua(so))", getRelationSet, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetRole", "", "u", getRole, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetRoleName", "", "s", getRoleName, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetLocalizedRoleName", "", "s", getRoleName, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetState", "", "au", getState, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetAttributes", "", "a{ss}", getAttributes, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetApplication", "", "(so)", getApplication, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetInterfaces", "", "as", getInterfaces, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END
    };

    // org.a11y.atspi.Application
    static int getToolkitName (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_message_append (m, "s", "JUCE");
    }

    static int getToolkitVersion (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error*)
    {
        // The version string has a name in front, so only what follows the first v is told.
        return sd_bus_message_append (m, "s", juce::SystemStats::getJUCEVersion().fromFirstOccurrenceOf ("v", false, false).toRawUTF8());
    }

    static int getAtspiVersion (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_message_append (m, "s", "2.1");
    }

    static int getId (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        // 0 until the registry has written a number through setId().
        return sd_bus_message_append (m, "i", nodeOf (u).owner->applicationId);
    }

    // The registry numbers the applications it holds.
    static int setId (sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* u, sd_bus_error*)
    {
        return sd_bus_message_read (value, "i", &nodeOf (u).owner->applicationId);
    }

    static int getApplicationLocale (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "s", juce::SystemStats::getUserLanguage().toRawUTF8());
    }

    static constexpr sd_bus_vtable applicationVtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_PROPERTY ("ToolkitName", "s", getToolkitName, 0, 0),
        SD_BUS_PROPERTY ("Version", "s", getToolkitVersion, 0, 0),
        SD_BUS_PROPERTY ("AtspiVersion", "s", getAtspiVersion, 0, 0),
        SD_BUS_WRITABLE_PROPERTY ("Id", "i", getId, setId, 0, 0),
        SD_BUS_METHOD ("GetLocale", "u", "s", getApplicationLocale, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END
    };

    // org.a11y.atspi.Component
    juce::Rectangle<int> boundsOf (const Node& node) const
    {
        // An empty rectangle stands for a node without a place on the screen: a notification, the
        // application or a component that is not showing.
        if (node.kind == Node::Kind::notification)
            return {};

        if (auto* handler = handlerOf (node); handler != nullptr && handler->getComponent().isShowing())
            return handler->getComponent().getScreenBounds();

        return {};
    }

    /** In screen coordinates (0) or the window's (1). */
    juce::Rectangle<int> boundsOf (const Node& node, uint32_t coordinateType) const
    {
        // With the window at 100, 50, an element at 130, 90 on the screen is at 30, 40 in the
        // window. A type other than 1 is answered in screen coordinates.
        const auto bounds = boundsOf (node);
        return coordinateType == 1 ? bounds - window.getScreenPosition() : bounds;
    }

    static int getExtents (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        uint32_t type = 0;

        if (const auto r = sd_bus_message_read (call, "u", &type); r < 0)
            return r;

        const auto b = node.owner->boundsOf (node, type);
        return reply (call, [&] (sd_bus_message* m) { return sd_bus_message_append (m, "(iiii)", b.getX(), b.getY(), b.getWidth(), b.getHeight()); });
    }

    static int getPosition (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        uint32_t type = 0;

        if (const auto r = sd_bus_message_read (call, "u", &type); r < 0)
            return r;

        const auto b = node.owner->boundsOf (node, type);
        return sd_bus_reply_method_return (call, "ii", b.getX(), b.getY());
    }

    static int getSize (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        // The size is the same in both coordinate systems, so the client gives no type here.
        const auto b = node.owner->boundsOf (node);
        return sd_bus_reply_method_return (call, "ii", b.getWidth(), b.getHeight());
    }

    static int contains (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        int32_t x = 0, y = 0;
        uint32_t type = 0;

        if (const auto r = sd_bus_message_read (call, "iiu", &x, &y, &type); r < 0)
            return r;

        // sd-bus takes a D-Bus boolean as an int, hence the 1 and 0.
        return sd_bus_reply_method_return (call, "b", node.owner->boundsOf (node, type).contains (x, y) ? 1 : 0);
    }

    static int getAccessibleAtPoint (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        auto& self = *node.owner;
        int32_t x = 0, y = 0;
        uint32_t type = 0;

        if (const auto r = sd_bus_message_read (call, "iiu", &x, &y, &type); r < 0)
            return r;

        const Node* hit = nullptr;

        // Only direct children are tried; to go deeper, a client asks the child it was given.
        // Where children overlap, the last in the list wins. A notification's empty rectangle
        // contains no point.
        for (auto* child : self.childrenOf (node))
            if (self.boundsOf (*child, type).contains (x, y))
                hit = child;

        return reply (call, [&] (sd_bus_message* m) { return self.appendReference (m, hit); });
    }

    static int getLayer (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        const uint32_t windowLayer = 7, widgetLayer = 3;
        return sd_bus_reply_method_return (call, "u", node.component == &node.owner->window ? windowLayer : widgetLayer);
    }

    static int getMdiZOrder (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "n", (int16_t) 0);
    }

    static int getAlpha (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "d", 1.0);
    }

    static int grabFocus (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        auto* handler = handlerOf (node);
        // The answer tells whether the component could be asked to take the focus, not whether the
        // focus arrived.
        const bool can = handler != nullptr && handler->getComponent().getWantsKeyboardFocus() && handler->getComponent().isShowing();

        if (can)
            handler->getComponent().grabKeyboardFocus();

        return sd_bus_reply_method_return (call, "b", can ? 1 : 0);
    }

    static constexpr sd_bus_vtable componentVtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_METHOD ("Contains", "iiu", "b", contains, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetAccessibleAtPoint", "iiu", "(so)", getAccessibleAtPoint, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetExtents", "u", "(iiii)", getExtents, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetPosition", "u", "ii", getPosition, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetSize", "", "ii", getSize, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetLayer", "", "u", getLayer, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetMDIZOrder", "", "n", getMdiZOrder, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GrabFocus", "", "b", grabFocus, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetAlpha", "", "d", getAlpha, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END
    };

    // org.a11y.atspi.Text: read only, without attributes or selections.
    static juce::String textAt (void* u)
    {
        // The text is fetched anew for each question, so offsets that a client took from an
        // earlier answer may no longer fit after a change.
        auto& node = nodeOf (u);
        return node.owner->textOf (node);
    }

    static int getCharacterCount (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        // Counted in characters, not in the bytes of the UTF-8 that goes over the bus.
        return sd_bus_message_append (m, "i", (int32_t) textAt (u).length());
    }

    static int getCaretOffset (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_message_append (m, "i", (int32_t) 0);
    }

    static int getText (sd_bus_message* call, void* u, sd_bus_error*)
    {
        int32_t start = 0, end = 0;

        if (const auto r = sd_bus_message_read (call, "ii", &start, &end); r < 0)
            return r;

        return sd_bus_reply_method_return (call, "s", AtspiText::slice (textAt (u), start, end).toRawUTF8());
    }

    // Sends the span's offsets along with its words, so that a client can ask on from either end.
    static int replyWithSpan (sd_bus_message* call, const juce::String& text, AtspiText::Span span)
    {
        return sd_bus_reply_method_return (call, "sii", AtspiText::slice (text, span.start, span.end).toRawUTF8(), span.start, span.end);
    }

    // The four offset questions read alike: an offset and a unit (a boundary, or for
    // GetStringAtOffset a granularity), answered with the unit at, before or after it.
    enum class Side { at, before, after };

    static int replyWithUnit (sd_bus_message* call, void* u, bool isGranularity, Side side)
    {
        // Finds the unit around the offset first and then steps over its edges: if that unit spans
        // 4 to 9, before takes the unit around 3, and after takes the one around 9.
        int32_t offset = 0;
        uint32_t kind = 0;

        if (const auto r = sd_bus_message_read (call, "iu", &offset, &kind); r < 0)
            return r;

        const auto text = textAt (u);
        // The two sets of questions number their units separately, so isGranularity has to fit the
        // method that was called.
        const auto unit = isGranularity ? AtspiText::fromGranularity (kind) : AtspiText::fromBoundary (kind);
        const auto here = AtspiText::around (text, offset, unit);
        const auto length = text.length();

        switch (side)
        {
            // With nothing in front, or nothing behind, there is no unit to look for. Behind the
            // text the answer is an empty span at its end, so a client going forwards stays there.
            case Side::before: return replyWithSpan (call, text, here.start > 0 ? AtspiText::around (text, here.start - 1, unit) : AtspiText::Span {});
            case Side::after:  return replyWithSpan (call, text, here.end < length ? AtspiText::around (text, here.end, unit) : AtspiText::Span { length, length });
            case Side::at:     break;
        }

        return replyWithSpan (call, text, here);
    }

    static int getTextAtOffset (sd_bus_message* call, void* u, sd_bus_error*)     { return replyWithUnit (call, u, false, Side::at); }
    static int getStringAtOffset (sd_bus_message* call, void* u, sd_bus_error*)   { return replyWithUnit (call, u, true, Side::at); }
    static int getTextBeforeOffset (sd_bus_message* call, void* u, sd_bus_error*) { return replyWithUnit (call, u, false, Side::before); }
    static int getTextAfterOffset (sd_bus_message* call, void* u, sd_bus_error*)  { return replyWithUnit (call, u, false, Side::after); }

    static int getCharacterAtOffset (sd_bus_message* call, void* u, sd_bus_error*)
    {
        int32_t offset = 0;

        if (const auto r = sd_bus_message_read (call, "i", &offset); r < 0)
            return r;

        const auto text = textAt (u);
        // The character's code as a number, or 0 for an offset outside the text.
        return sd_bus_reply_method_return (call, "i", offset >= 0 && offset < text.length() ? (int32_t) text[offset] : 0);
    }

    static int getTextAttributes (sd_bus_message* call, void* u, sd_bus_error*)
    {
        const auto length = (int32_t) textAt (u).length();
        // The first 0 is the number of dictionary entries; the second 0 and the length are the
        // run's ends. The whole text is thus one run without attributes.
        return reply (call, [&] (sd_bus_message* m) { return sd_bus_message_append (m, "a{ss}ii", 0, 0, length); });
    }

    static int getTextAttributeRun (sd_bus_message* call, void* u, sd_bus_error*)
    {
        const auto length = (int32_t) textAt (u).length();
        return reply (call, [&] (sd_bus_message* m) { return sd_bus_message_append (m, "a{ss}ii", 0, 0, length); });
    }

    static int getNoAttributes (sd_bus_message* call, void*, sd_bus_error*)
    {
        return reply (call, [] (sd_bus_message* m) { return sd_bus_message_append (m, "a{ss}", 0); });
    }

    static int getNSelections (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "i", (int32_t) 0);
    }

    static int getSelection (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "ii", (int32_t) 0, (int32_t) 0);
    }

    // Answers the calls that would select text or move the caret: false, and nothing is done.
    static int refuse (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "b", 0);
    }

    static int getTextExtents (sd_bus_message* call, void* u, sd_bus_error*)
    {
        auto& node = nodeOf (u);
        // The places of single characters are not known here, so the whole element's rectangle on
        // the screen stands for any character or range in it.
        const auto b = node.owner->boundsOf (node);
        return reply (call, [&] (sd_bus_message* m) { return sd_bus_message_append (m, "(iiii)", b.getX(), b.getY(), b.getWidth(), b.getHeight()); });
    }

    static int getCharacterExtents (sd_bus_message* call, void* u, sd_bus_error* e)
    {
        int32_t offset = 0;
        uint32_t type = 0;

        if (const auto r = sd_bus_message_read (call, "iu", &offset, &type); r < 0)
            return r;

        return getTextExtents (call, u, e);
    }

    static int getRangeExtents (sd_bus_message* call, void* u, sd_bus_error* e)
    {
        int32_t start = 0, end = 0;
        uint32_t type = 0;

        if (const auto r = sd_bus_message_read (call, "iiu", &start, &end, &type); r < 0)
            return r;

        return getTextExtents (call, u, e);
    }

    static int getOffsetAtPoint (sd_bus_message* call, void*, sd_bus_error*)
    {
        // Says that no character was found at the point, for the same want of character positions.
        return sd_bus_reply_method_return (call, "i", (int32_t) -1);
    }

    static constexpr sd_bus_vtable textVtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_PROPERTY ("CharacterCount", "i", getCharacterCount, 0, 0),
        SD_BUS_PROPERTY ("CaretOffset", "i", getCaretOffset, 0, 0),
        SD_BUS_METHOD ("GetText", "ii", "s", getText, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetTextAtOffset", "iu", "sii", getTextAtOffset, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetTextBeforeOffset", "iu", "sii", getTextBeforeOffset, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetTextAfterOffset", "iu", "sii", getTextAfterOffset, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetStringAtOffset", "iu", "sii", getStringAtOffset, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetCharacterAtOffset", "i", "i", getCharacterAtOffset, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetAttributes", "i", "a{ss}ii", getTextAttributes, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetAttributeRun", "ib", "a{ss}ii", getTextAttributeRun, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetDefaultAttributes", "", "a{ss}", getNoAttributes, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetDefaultAttributeSet", "", "a{ss}", getNoAttributes, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetCharacterExtents", "iu", "(iiii)", getCharacterExtents, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetRangeExtents", "iiu", "(iiii)", getRangeExtents, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetOffsetAtPoint", "iiu", "i", getOffsetAtPoint, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetNSelections", "", "i", getNSelections, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetSelection", "i", "ii", getSelection, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("AddSelection", "ii", "b", refuse, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("RemoveSelection", "i", "b", refuse, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("SetSelection", "iii", "b", refuse, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("SetCaretOffset", "i", "b", refuse, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END
    };

    // org.a11y.atspi.Value, from 0 to 100 whatever the handler's range.
    static int getMinimumValue (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_message_append (m, "d", 0.0);
    }

    static int getMaximumValue (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error*)
    {
        return sd_bus_message_append (m, "d", 100.0);
    }

    static int getMinimumIncrement (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        const auto* value = valueOf (nodeOf (u));
        const auto range = value != nullptr ? value->getRange() : juce::AccessibilityValueInterface::AccessibleValueRange {};
        // The value one interval above the minimum, as a percentage: an interval of 0.01 in a
        // range from 0 to 1 gives 1. Without a valid range the answer is 0.
        return sd_bus_message_append (m, "d", range.isValid() ? asPercent (range.getMinimumValue() + range.getInterval(), range) : 0.0);
    }

    static int getCurrentValue (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        const auto* value = valueOf (nodeOf (u));
        // Converted just as in visit(), so that the answer agrees with the number sent in value
        // events.
        return sd_bus_message_append (m, "d", value != nullptr ? asPercent (value->getCurrentValue(), value->getRange()) : 0.0);
    }

    // Read only: the bar shows the update's progress, which no client may move.
    static int setCurrentValue (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error* error)
    {
        double ignored = 0.0;
        sd_bus_message_read (m, "d", &ignored);
        // The negative number this returns makes sd-bus send the error to the client.
        return sd_bus_error_set (error, SD_BUS_ERROR_PROPERTY_READ_ONLY, "the value is read only");
    }

    static int getValueText (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void* u, sd_bus_error*)
    {
        const auto* value = valueOf (nodeOf (u));
        // Empty while a progress bar shows no percentage, which statesOf() tells as busy and
        // indeterminate.
        return sd_bus_message_append (m, "s", value != nullptr ? value->getCurrentValueAsString().toRawUTF8() : "");
    }

    static constexpr sd_bus_vtable valueVtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_PROPERTY ("MinimumValue", "d", getMinimumValue, 0, 0),
        SD_BUS_PROPERTY ("MaximumValue", "d", getMaximumValue, 0, 0),
        SD_BUS_PROPERTY ("MinimumIncrement", "d", getMinimumIncrement, 0, 0),
        SD_BUS_WRITABLE_PROPERTY ("CurrentValue", "d", getCurrentValue, setCurrentValue, 0, 0),
        SD_BUS_PROPERTY ("Text", "s", getValueText, 0, 0),
        SD_BUS_VTABLE_END
    };

    // org.a11y.atspi.Action: the one press.
    static int getNActions (sd_bus*, const char*, const char*, const char*, sd_bus_message* m, void*, sd_bus_error*)
    {
        // Fixed, because interfacesOf() offers this interface only to nodes that can be pressed.
        return sd_bus_message_append (m, "i", (int32_t) 1);
    }

    static int getActionName (sd_bus_message* call, void*, sd_bus_error*)
    {
        int32_t index = 0;
        sd_bus_message_read (call, "i", &index);
        // Index 0 is the only action; another index gets an empty name rather than an error.
        return sd_bus_reply_method_return (call, "s", index == 0 ? "click" : "");
    }

    static int getActionText (sd_bus_message* call, void*, sd_bus_error*)
    {
        int32_t index = 0;
        sd_bus_message_read (call, "i", &index);
        // Serves both GetDescription and GetKeyBinding, as the press has neither.
        return sd_bus_reply_method_return (call, "s", "");
    }

    static int getActions (sd_bus_message* call, void*, sd_bus_error*)
    {
        // One entry with a name, a description and a key binding, which has to stay in step with
        // getActionName() and getActionText().
        return reply (call, [] (sd_bus_message* m) { return sd_bus_message_append (m, "a(sss)", 1, "click", "", ""); });
    }

    // The press happens after the answer, as a click would: what it starts may take the
    // message thread for a while.
    static int doAction (sd_bus_message* call, void* u, sd_bus_error*)
    {
        int32_t index = 0;

        if (const auto r = sd_bus_message_read (call, "i", &index); r < 0)
            return r;

        auto& node = nodeOf (u);
        const auto pressed = index == 0 && canPress (node);

        if (pressed)
        {
            // The element may be deleted, or lose its handler, before the press is carried out, so
            // the SafePointer is copied and the handler looked up only then.
            juce::MessageManager::callAsync ([component = node.component]
                                             {
                                                 if (component != nullptr)
                                                     if (auto* handler = component->getAccessibilityHandler())
                                                         handler->getActions().invoke (juce::AccessibilityActionType::press);
                                             });
        }

        // True means that the press has been posted, not that it has been done.
        return sd_bus_reply_method_return (call, "b", pressed ? 1 : 0);
    }

    static constexpr sd_bus_vtable actionVtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_PROPERTY ("NActions", "i", getNActions, 0, 0),
        SD_BUS_METHOD ("GetDescription", "i", "s", getActionText, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetName", "i", "s", getActionName, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetLocalizedName", "i", "s", getActionName, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetKeyBinding", "i", "s", getActionText, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetActions", "", "a(sss)", getActions, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("DoAction", "i", "b", doAction, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END
    };

    //==============================================================================
    juce::Component& window;
    // Owned here. Null once the address has been answered or the set-up was given up.
    sd_bus* session = nullptr;
    // The GetAddress call while it is pending; letting the slot go cancels it.
    sd_bus_slot* addressCall = nullptr;
    // Owned here, and null until connectTo() opens it.
    sd_bus* a11y = nullptr;
    // The tables put up on the a11y bus and the Embed call, held so that the destructor can take
    // them down before the bus.
    std::vector<sd_bus_slot*> slots;
    // Set once by embedded(). It lets refresh() through and turns the timer from polling the
    // set-up to pacing the texts.
    bool registered = false;
    // The desktop's two parts are known only from the registry's answer. The path starts as the
    // null path, as an empty one could not be sent.
    juce::String uniqueName, desktopName, desktopPath { nullPath };
    int32_t applicationId = 0;

    // Not held in nodes: nodeAt() knows it by its path, and its id 0 lies below the elements'
    // first id.
    Node application { this, Node::Kind::application, 0 };
    // More than a new screen gives at once, so that none is reused before Orca has read it.
    std::vector<std::unique_ptr<Node>> notifications = makeNotifications (16);
    // Has to be a valid index even before the first text, as childrenOf() lists the current
    // notification from the start.
    size_t newestNotification = 0;
    AnnouncementQueue announcements;
    // Owns the elements. Being ordered by id, it also sets the order in which refresh() queues
    // changed texts.
    std::map<int, std::unique_ptr<Node>> nodes;
    // The keys are only compared, never followed, as a component may be gone before
    // forgetDeleted() removes its entry.
    std::map<juce::Component*, int> ids;
    int nextId = 1;

    std::vector<std::unique_ptr<Node>> makeNotifications (int count)
    {
        // Runs while the members are still being initialised, so it may store the this pointer but
        // not use members declared further down.
        std::vector<std::unique_ptr<Node>> result;

        for (int number = 1; number <= count; ++number)
            result.push_back (std::make_unique<Node> (this, Node::Kind::notification, -number));

        return result;
    }

    JUCE_DECLARE_WEAK_REFERENCEABLE (Connection)
};

//==============================================================================
std::unique_ptr<AtspiBridge> AtspiBridge::start (juce::Component& window)
{
    // Returns before clients can see anything, as the set-up goes on from callbacks. nullptr means
    // that the session bus could not be opened or the first call not sent; a later failure leaves
    // a bridge that stays silent.
    sd_bus* session = nullptr;

    if (sd_bus_open_user (&session) < 0)
        return nullptr;

    // From here on the connection owns the bus, and closes it if askForAddress() fails.
    auto connection = std::make_unique<Connection> (window, session);

    if (! connection->askForAddress())
        return nullptr;

    return std::unique_ptr<AtspiBridge> (new AtspiBridge (std::move (connection)));
}

AtspiBridge::AtspiBridge (std::unique_ptr<Connection> c) : connection (std::move (c)) {}

// Defined here because destroying the unique_ptr needs the complete Connection, which is defined
// above.
AtspiBridge::~AtspiBridge() = default;
