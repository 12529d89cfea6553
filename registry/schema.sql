CREATE TABLE IF NOT EXISTS kavrolin (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    lh TEXT,
    dy TEXT,
    dtmc TEXT,
    dtm TEXT,
    `by` INTEGER,
    yxlc TEXT
);
CREATE INDEX IF NOT EXISTS kavrolin_by ON kavrolin (`by`);
CREATE INDEX IF NOT EXISTS kavrolin_dtm ON kavrolin (dtm);
CREATE TABLE IF NOT EXISTS card_holders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    building TEXT,
    unit TEXT,
    room TEXT,
    phone TEXT,
    note TEXT,
    created_at TEXT
);
CREATE INDEX IF NOT EXISTS card_holders_room ON card_holders (building, unit, room);
CREATE INDEX IF NOT EXISTS card_holders_name ON card_holders (name);
CREATE INDEX IF NOT EXISTS card_holders_phone ON card_holders (phone);
CREATE TABLE IF NOT EXISTS cards (
    card_number TEXT NOT NULL UNIQUE CHECK (length(card_number) = 8 AND card_number NOT GLOB '*[^0-9A-F]*'),
    holder_id INTEGER,
    status TEXT NOT NULL CHECK (status IN ('在用', '挂失', '已补卡', '已回收')),
    status_at TEXT,
    note TEXT
);
CREATE INDEX IF NOT EXISTS cards_holder ON cards (holder_id);
