/*
 * Runs a table of user slots whose storage is made once, in userlist_new, and reused as users come
 * and go. A slot moves from free to used in userlist_add_user and back in userlist_del_user,
 * keeping its history array and held-message list in between. Calls that change slots or held
 * lists take the write lock, while fan-out takes the read lock, so broadcasts can run side by
 * side. Loops over users stop at highest_id, which adding and deleting keep at the last used slot.
 * The helpers at the top take no lock themselves and rely on their caller for it.
 */
#include "k_user.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

/* Lists of held messages have no item limit. */
constexpr size_t WAITING_NO_LIMIT = SIZE_MAX;

// The range tests come before the array access, so an id of -1 or max never reaches list[id]. The
// answer holds only while the caller keeps user_rwbolt.
inline bool used_slot(const K_USERLIST *ulist, int id) {
    return id >= 0 && id < ulist->max && id <= ulist->highest_id && ulist->list[id].state == 1;
}

/* After a slot's history was resized to n entries: the entries it did not have are zeroed. */
void history_resized(K_USER *user, size_t n) {
    // Growing from 1 to 5 entries gives had = 1 and clears entries 1 to 4. Shrinking from 10 to 1
    // also gives had = 1 and clears nothing. A recorded size of 0 clears the whole array.
    const size_t had = std::min(user->last_positions_size, n);
    memset(user->last_positions + had, 0, (n - had) * sizeof(VECTOR3D));
    user->last_positions_size = n;
}

/* Hands every held message, oldest first, to the user's connection; frees those it refuses. */
void flush(K_USER *user) {
    // Shifting changes the list, so both callers hold the write lock. A message leaves the list
    // before it is offered to the connection, so a refused one is freed here and not tried again.
    while (user->waiting_msgs->nb_items) {
        K_STR *msg = list_shift(user->waiting_msgs, K_STR);
        if (msg && !netw_add_msg(user->netw, msg)) free_kstr(msg);
    }
}

void discard_waiting(K_USER *user) {
    if (user->waiting_msgs) list_empty_with_f(user->waiting_msgs, free_kstr_ptr);
}

// Takes the slot count separately so that userlist_new can undo a half-built table. A slot may
// lack its list at that point, hence the null tests.
void free_slots(K_USER *list, int n) {
    for (int it = 0; it < n; it++) {
        free(list[it].last_positions);
        list[it].last_positions = NULL;
        discard_waiting(&list[it]);
        if (list[it].waiting_msgs) list_destroy(&list[it].waiting_msgs);
    }
}

}  // namespace

K_USERLIST *userlist_new(int max) {
    __k_assert(max > 0, return NULL);
    K_USERLIST *ulist = NULL;
    K_ALLOC(ulist, K_USERLIST, 1);
    __k_assert(ulist, return NULL);
    K_ALLOC(ulist->list, K_USER, (size_t)max);
    __k_assert(ulist->list, free(ulist); return NULL);
    ulist->max = max;
    ulist->highest_id = -1;
    for (int it = 0; it < max; it++) {
        K_USER &u = ulist->list[it];
        u.nb_last_positions = K_USER_DEFAULT_NB_LAST_POSITIONS;
        u.only_last_pos = 1;
        u.id = -1;
        K_ALLOC(ulist->list[it].last_positions, VECTOR3D, K_USER_DEFAULT_NB_LAST_POSITIONS);
        // A failed history allocation does not fail the table: the size is recorded as 0, so a
        // later resize clears every entry.
        u.last_positions_size = u.last_positions ? K_USER_DEFAULT_NB_LAST_POSITIONS : 0;
        u.waiting_msgs = new_generic_list(WAITING_NO_LIMIT);
        if (!u.waiting_msgs) {
            k_log(LOG_ERR, "userlist_new: could not make the held message list of slot %d", it);
            // it + 1 includes the current slot, whose history may already be allocated although
            // its list is not.
            free_slots(ulist->list, it + 1);
            free(ulist->list);
            free(ulist);
            return NULL;
        }
    }
    // Set up last, so none of the failure returns above has a lock to destroy.
    K_INIT_LOCK(ulist->user_rwbolt);
    return ulist;
}

int userlist_add_user(K_USERLIST *ulist, NETWORK *netw) {
    __k_assert(ulist, return -1);
    __k_assert(netw, return -1);
    int slot = -1;
    K_WRITE_LOCK(ulist->user_rwbolt);
    // The lowest free slot wins: with 0, 1 and 3 used, the new user gets 2 and highest_id stays 3.
    for (int it = 0; it < ulist->max; it++) {
        if (ulist->list[it].state != 0) continue;
        ulist->list[it].state = 1;
        ulist->list[it].netw = netw;
        if (ulist->highest_id < it) ulist->highest_id = it;
        slot = it;
        break;
    }
    K_UNLOCK(ulist->user_rwbolt);
    return slot;
}

int userlist_del_user(K_USERLIST *ulist, int id) {
    __k_assert(ulist, return FALSE);
    __k_assert(id >= 0, return FALSE);
    K_WRITE_LOCK(ulist->user_rwbolt);
    if (id >= ulist->max || ulist->list[id].state == 0) {
        K_UNLOCK(ulist->user_rwbolt);
        return FALSE;
    }
    K_USER *user = &ulist->list[id];
    // Must be cleared before the search for a new highest_id below, which would otherwise stop at
    // this very slot.
    user->state = 0;
    user->nb_last_positions = 1;
    user->only_last_pos = 1;
    user->id = -1;
    if (K_REALLOC(ulist->list[id].last_positions, VECTOR3D, sizeof(VECTOR3D)))
        history_resized(user, 1);
    else
        k_log(LOG_ERR, "couldn't resize to 1 element");
    // Empties the list but keeps it, because the next user of the slot holds messages in the same
    // one.
    discard_waiting(user);
    user->position = VECTOR3D{0, 0, 0};
    user->netw = NULL;
    memset(user->name, 0, sizeof(user->name));
    // Only deleting the top slot moves the mark. With 0, 2 and 5 used, deleting 5 walks down to 2;
    // deleting the last user ends at -1, and loops up to highest_id then do nothing.
    if (id >= ulist->highest_id) {
        int it = id;
        while (it >= 0 && ulist->list[it].state != 1) it--;
        ulist->highest_id = it;
    }
    K_UNLOCK(ulist->user_rwbolt);
    return TRUE;
}

int userlist_set_position_behavior(K_USERLIST *ulist, int id, int nb, int only_last_pos) {
    __k_assert(ulist, return FALSE);
    if ((only_last_pos != 0 && only_last_pos != 1) || nb < 1) return FALSE;
    /* The slot is checked under the same write lock that changes it: a deletion cannot come
       between the check and the resize. */
    K_WRITE_LOCK(ulist->user_rwbolt);
    if (id < 0 || id >= ulist->max || ulist->list[id].state != 1) {
        K_UNLOCK(ulist->user_rwbolt);
        return FALSE;
    }
    K_USER *user = &ulist->list[id];
    user->nb_last_positions = nb;
    user->only_last_pos = only_last_pos;
    // With only_last_pos 1 the array has one entry whatever nb is: nb 20 is still stored in
    // nb_last_positions, but n is 1.
    const size_t n = only_last_pos == 1 ? 1 : (size_t)nb;
    if (!K_REALLOC(ulist->list[id].last_positions, VECTOR3D, n * sizeof(VECTOR3D))) {
        if (only_last_pos == 1)
            k_log(LOG_ERR, "could not resize to only_last_pos VECTOR3D");
        else
            k_log(LOG_ERR, "could not resize to %d VECTOR3D", nb);
        K_UNLOCK(ulist->user_rwbolt);
        return FALSE;
    }
    history_resized(user, n);
    K_UNLOCK(ulist->user_rwbolt);
    return TRUE;
}

int userlist_add_msg_to_ex(K_USERLIST *ulist, K_STR *msg, int mode, int id) {
    __k_assert(ulist, return FALSE);
    __k_assert(msg, return FALSE);
    if (mode != USERLIST_ALL) __k_assert(id >= 0, return FALSE);
    K_READ_LOCK(ulist->user_rwbolt);
    if (mode == USERLIST_ALL || mode == USERLIST_ALL_EXCEPT) {
        for (int it = 0; it <= ulist->highest_id; it++) {
            if (ulist->list[it].state != 1 || (mode == USERLIST_ALL_EXCEPT && it == id)) continue;
            // Each queue takes ownership of what it accepts, so every connection needs its own
            // copy. A failed copy skips that user and the loop goes on.
            K_STR *copy = kstrdup(msg);
            if (copy && !netw_add_msg(ulist->list[it].netw, copy)) free_kstr(copy);
        }
        K_UNLOCK(ulist->user_rwbolt);
        return TRUE;
    }
    if (!used_slot(ulist, id)) {
        K_UNLOCK(ulist->user_rwbolt);
        k_log(LOG_ERR, "userlist_add_msg_to_ex: slot %d holds no user", id);
        return FALSE;
    }
    // Queued with the read lock still held, so the slot cannot be deleted or given to another user
    // between the check and the use of netw.
    const int queued = netw_add_msg(ulist->list[id].netw, msg);
    K_UNLOCK(ulist->user_rwbolt);
    return queued;
}

int userlist_add_msg_to(K_USERLIST *ulist, K_STR *msg, int id) { return userlist_add_msg_to_ex(ulist, msg, USERLIST_ONE, id); }

int userlist_add_msg_to_all(K_USERLIST *ulist, K_STR *msg) { return userlist_add_msg_to_ex(ulist, msg, USERLIST_ALL, -1); }

int userlist_add_msg_to_all_except(K_USERLIST *ulist, K_STR *msg, int id) {
    return userlist_add_msg_to_ex(ulist, msg, USERLIST_ALL_EXCEPT, id);
}

int userlist_user_add_waiting_msg(K_USERLIST *ulist, int id, K_STR *netmsg) {
    __k_assert(ulist, return FALSE);
    __k_assert(netmsg, return FALSE);
    __k_assert(id >= 0, return FALSE);
    int added = FALSE;
    // The write lock is needed although no slot field changes: pushing alters the held list, which
    // a flush or a deletion could be emptying.
    K_WRITE_LOCK(ulist->user_rwbolt);
    if (used_slot(ulist, id)) added = list_push(ulist->list[id].waiting_msgs, netmsg, NULL) ? TRUE : FALSE;
    K_UNLOCK(ulist->user_rwbolt);
    return added;
}

int userlist_user_send_waiting_msgs(K_USERLIST *ulist, int id) {
    __k_assert(ulist, return FALSE);
    __k_assert(id >= 0, return FALSE);
    K_WRITE_LOCK(ulist->user_rwbolt);
    // An id without a user is passed over silently, and the call still returns TRUE.
    if (used_slot(ulist, id)) flush(&ulist->list[id]);
    K_UNLOCK(ulist->user_rwbolt);
    return TRUE;
}

int userlist_send_waiting_msgs(K_USERLIST *ulist) {
    __k_assert(ulist, return FALSE);
    K_WRITE_LOCK(ulist->user_rwbolt);
    for (int it = 0; it <= ulist->highest_id; it++)
        if (ulist->list[it].state == 1) flush(&ulist->list[it]);
    K_UNLOCK(ulist->user_rwbolt);
    return TRUE;
}

int userlist_destroy(K_USERLIST **ulist) {
    __k_assert(ulist && (*ulist), return FALSE);
    K_WRITE_LOCK((*ulist)->user_rwbolt);
    // Goes over all max slots, not just up to highest_id, since free slots own a history and a
    // list too.
    free_slots((*ulist)->list, (*ulist)->max);
    free((*ulist)->list);
    (*ulist)->list = NULL;
    // Released before it is destroyed, as destroying a held rwlock is undefined in POSIX. No other
    // thread may still be using the table or waiting for it, because the memory holding the lock
    // is freed next.
    K_UNLOCK((*ulist)->user_rwbolt);
    K_DESTROY_LOCK((*ulist)->user_rwbolt);
    free(*ulist);
    *ulist = NULL;
    return TRUE;
}
