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
