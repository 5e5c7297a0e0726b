-- Age floor and view-gain conditions for rules; the gain seen at each fire.
ALTER TABLE rules
    ADD COLUMN IF NOT EXISTS min_age_hours INT,
    ADD COLUMN IF NOT EXISTS min_view_gain BIGINT,
    ADD COLUMN IF NOT EXISTS view_gain_hours INT;

ALTER TABLE alerts
    ADD COLUMN IF NOT EXISTS view_gain BIGINT NOT NULL DEFAULT 0;
