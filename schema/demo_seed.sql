-- What a freshly installed KAVEN web system holds before any migration: its two built-in user
-- groups and one web user in each. Load after schema/destination.sql; loading it twice changes
-- nothing (ON CONFLICT DO NOTHING).
--
-- The user of group 2 with the lowest id is the template whose password, hash and salt every
-- migrated card holder receives. The values below are placeholders of this stand-in: no password
-- hashes to them, so no one can log in with a migrated or seeded account until the web system
-- sets a real password.
--
-- Group 3 ("Members", the group of migrated holders) is left out on purpose: the holder
-- conversion creates it when it is missing and leaves an existing one as it is.
-- The seeded users have no department and no onboard date; the closing pass of every run gives
-- them the first department and the date of the run.

INSERT INTO usergroups (id, "name", usertitle, description, p_access_private) VALUES
    (1, 'Administrators', 'Administrator', 'Full access to the web system.', 'w'),
    (2, 'Managers', 'Manager', 'Manages people, cards and devices.', 'w')
ON CONFLICT (id) DO NOTHING;

INSERT INTO users (id, gid, username, "password", salt, active, hash, empno, "name", "email",
                   show_email, "language", last_login, register_date, registration_ip, tel, mobile,
                   bday, depid, onboard_date, quit_date) VALUES
    (1, 1, 'admin', '!placeholder-admin-password', '!placeholder-admin-salt', 1,
     '!placeholder-admin-hash', 'ADMIN', 'Administrator', '', 0, 'English', NULL,
     '2026-01-05 09:00:00', '127.0.0.1', '', '', NULL, NULL, NULL, NULL),
    (2, 2, 'manager', '!placeholder-template-password', '!placeholder-template-salt', 1,
     '!placeholder-template-hash', 'MANAGER', 'Manager', '', 0, 'English', NULL,
     '2026-01-05 09:00:00', '127.0.0.1', '', '', NULL, NULL, NULL, NULL)
ON CONFLICT (id) DO NOTHING;
