/*
 * Splits a whole URL pattern into the pattern strings of its components with a state machine over
 * lenient tokens. run() walks the tokens, and when a delimiter ends a component, change_state()
 * stores the text between the component's start and the current token, then moves past the
 * delimiter. Where the kind of component is not known until a later token, the walk goes back to
 * the component's start and reads it again in the right state. The protocol is compiled on the
 * way, because a special scheme changes how the rest is read.
 */
#include "url/pattern_constructor.hpp"

#include <optional>
#include <string>
#include <vector>

#include "url/pattern_canonicalize.hpp"
#include "url/pattern_component.hpp"
#include "url/pattern_text.hpp"
#include "url/pattern_tokenizer.hpp"

namespace quorvane::url::pattern_internal {

namespace {

// In init and authority the kind of text is still undecided: init waits for a ":" that proves a
// protocol, and authority for an "@" that proves credentials. Neither state stores text.
enum class State { init, protocol, authority, username, password, hostname, port, pathname,
                   search, hash, done };

// Good for one run(), which moves the result out. Token positions are code point offsets into
// m_input, so the input is kept as UTF-32.
class ConstructorStringParser {
public:
    ConstructorStringParser(std::u32string input, std::vector<Token> tokens)
        : m_input(std::move(input)), m_tokens(std::move(tokens)) {}

    std::expected<UrlPatternInit, PatternError> run() {
        while (m_token_index < m_tokens.size()) {
            // One token forward is the default. change_state() and rewind() set this to 0 because
            // they have already placed the index.
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::end) {
                // No protocol was found up to the end, so the string is relative. It is read again
                // from its first token: "#top" becomes a hash, and "/a" a pathname that keeps its
                // slash.
                if (m_state == State::init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else {
                        change_state(State::pathname, 0);
                    }
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == State::authority) {
                    rewind_and_set_state(State::hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                // Stores the last component; the position of the end token marks where its text
                // stops.
                change_state(State::done, 0);
                break;
            }
            // Delimiters inside braces belong to the group and must not end a component, so tokens
            // are skipped until the depth is back to 0.
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                // The closing token goes on to the switch, where no case matches it, and is then
                // stepped over like an ordinary token.
                if (is_group_close()) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            switch (m_state) {
                case State::init:
                    if (is_non_special(m_token_index, U":")) rewind_and_set_state(State::protocol);
                    break;
                case State::protocol:
                    if (is_non_special(m_token_index, U":")) {
                        if (auto r = compute_protocol_matches_special_scheme(); !r)
                            return std::unexpected(r.error());
                        State next = State::pathname;
                        std::size_t skip = 1;
                        if (next_is_authority_slashes()) {
                            next = State::authority;
                            skip = 3;
                        } else if (m_protocol_matches_special_scheme) {
                            next = State::authority;
                        }
                        change_state(next, skip);
                    }
                    break;
                case State::authority:
                    // An "@" shows that credentials come first, so the authority is read again
                    // from its start as a username. A "/", "?" or "#" reached before it means
                    // there are none.
                    if (is_non_special(m_token_index, U"@")) {
                        rewind_and_set_state(State::username);
                    } else if (is_non_special(m_token_index, U"/") || is_search_prefix() ||
                               is_hash_prefix()) {
                        rewind_and_set_state(State::hostname);
                    }
                    break;
                case State::username:
                    if (is_non_special(m_token_index, U":")) {
                        change_state(State::password, 1);
                    } else if (is_non_special(m_token_index, U"@")) {
                        change_state(State::hostname, 1);
                    }
                    break;
                case State::password:
                    if (is_non_special(m_token_index, U"@")) change_state(State::hostname, 1);
                    break;
                case State::hostname:
                    // Colons within brackets are part of an IPv6 address: "[::1]:8080" gives the
                    // hostname "[::1]" and the port "8080".
                    if (is_non_special(m_token_index, U"[")) {
                        ++m_ipv6_bracket_depth;
                    } else if (is_non_special(m_token_index, U"]")) {
                        --m_ipv6_bracket_depth;
                    } else if (is_non_special(m_token_index, U":") && m_ipv6_bracket_depth == 0) {
                        change_state(State::port, 1);
                    } else if (is_non_special(m_token_index, U"/")) {
                        // Skips nothing, since the slash is the first character of the pathname;
                        // "?" and "#" are dropped with a skip of 1.
                        change_state(State::pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    }
                    break;
                case State::port:
                    if (is_non_special(m_token_index, U"/")) {
                        change_state(State::pathname, 0);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    }
                    break;
                case State::pathname:
                    if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    }
                    break;
                case State::search:
                    if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::hash:
                // A hash has no terminator and runs to the end token.
                case State::done:
                    break;
            }
            m_token_index += m_token_increment;
        }
        if (m_result.hostname && !m_result.port) m_result.port = "";
        return std::move(m_result);
    }

private:
    std::optional<std::string>* field(State state) {
        switch (state) {
            case State::protocol:
                return &m_result.protocol;
            case State::username:
                return &m_result.username;
            case State::password:
                return &m_result.password;
            case State::hostname:
                return &m_result.hostname;
            case State::port:
                return &m_result.port;
            case State::pathname:
                return &m_result.pathname;
            case State::search:
                return &m_result.search;
            case State::hash:
                return &m_result.hash;
            case State::init:
            case State::authority:
            case State::done:
                break;
        }
        return nullptr;
    }

    // Must be called with m_token_index on the token that ends the current component, and stores
    // that component before m_state changes. A skip covers the delimiter's own tokens.
    void change_state(State new_state, std::size_t skip) {
        if (auto* f = field(m_state)) *f = make_component_string();
        const auto before = [&](std::initializer_list<State> states) {
            for (const State s : states) {
                if (s == m_state) return true;
            }
            return false;
        };
        // Components passed over on the way get explicit defaults. From init nothing is filled in,
        // so a relative pattern such as "?q" leaves the earlier components unset.
        if (m_state != State::init && new_state != State::done) {
            if (before({State::protocol, State::authority, State::username, State::password}) &&
                (new_state == State::port || new_state == State::pathname ||
                 new_state == State::search || new_state == State::hash) &&
                !m_result.hostname) {
                m_result.hostname = "";
            }
            if (before({State::protocol, State::authority, State::username, State::password,
                        State::hostname, State::port}) &&
                (new_state == State::search || new_state == State::hash) && !m_result.pathname) {
                m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
            }
            if (before({State::protocol, State::authority, State::username, State::password,
                        State::hostname, State::port, State::pathname}) &&
                new_state == State::hash && !m_result.search) {
                m_result.search = "";
            }
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }
    // Unlike change_state(), stores nothing and keeps m_component_start, so the same tokens are
    // read again in the new state.
    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }

    // Lookahead past the end gets the last token, so the list must not be empty.
    const Token& safe_token(std::size_t index) const {
        if (index < m_tokens.size()) return m_tokens[index];
        return m_tokens.back();
    }

    // Compares the token's type as well as its text, so that a token with a pattern meaning is not
    // taken for a delimiter.
    bool is_non_special(std::size_t index, std::u32string_view value) const {
        const Token& token = safe_token(index);
        if (token.value != value) return false;
        return token.type == TokenType::character || token.type == TokenType::escaped_char ||
               token.type == TokenType::invalid_char;
    }

    bool next_is_authority_slashes() const {
        return is_non_special(m_token_index + 1, U"/") && is_non_special(m_token_index + 2, U"/");
    }

    bool is_search_prefix() const {
        if (is_non_special(m_token_index, U"?")) return true;
        if (m_tokens[m_token_index].value != U"?") return false;
        // A "?" may also be a modifier, and the token before it decides: in ":id?" it follows a
        // name and makes the group optional, while in "/a?b" it starts the search. A first token
        // has nothing to modify.
        if (m_token_index == 0) return true;
        const Token& previous = safe_token(m_token_index - 1);
        return previous.type != TokenType::name && previous.type != TokenType::regexp &&
               previous.type != TokenType::close && previous.type != TokenType::asterisk;
    }

    bool is_hash_prefix() const { return is_non_special(m_token_index, U"#"); }
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::close; }

    std::string make_component_string() const {
        const std::size_t end = m_tokens[m_token_index].index;
        const std::size_t start = safe_token(m_component_start).index;
        return to_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    // Must run before change_state() moves the component start off the protocol. Compiling the
    // text, not comparing it, lets "http{s}?" count as special.
    std::expected<void, PatternError> compute_protocol_matches_special_scheme() {
        auto component = Component::compile(make_component_string(), canonicalize_protocol,
                                             default_options());
        if (!component) return std::unexpected(component.error());
        m_protocol_matches_special_scheme = component->matches_special_scheme();
        return {};
    }

    std::u32string m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    // An index into m_tokens, not an offset into the text; make_component_string() converts it.
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    std::size_t m_group_depth = 0;
    long m_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::init;
};

}  // namespace

std::expected<UrlPatternInit, PatternError> parse_constructor_string(std::string_view input) {
    std::u32string code_points = to_code_points(input);
    // Lenient, because a full URL holds characters such as the ":" before "//" that are not valid
    // pattern syntax by themselves.
    auto tokens = tokenize(code_points, TokenizePolicy::lenient);
    if (!tokens) return std::unexpected(tokens.error());
    return ConstructorStringParser(std::move(code_points), std::move(*tokens)).run();
}

}  // namespace quorvane::url::pattern_internal
