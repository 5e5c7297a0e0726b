-- The folded captions move out of videos into a table of their own,
-- written only when a caption changes.
--
-- As a stored generated column of videos the folded caption was computed
-- again on every update of the row (twice per row of a rescan: for the
-- proposed row and for the update), and because the counters are indexed
-- no update of a video is a HOT update: each one added all of the
-- caption's trigrams to the trigram index again. Storing a scan mostly
-- changes counters; beside the videos those writes cost neither now.
CREATE TABLE IF NOT EXISTS video_search (
    video_id     BIGINT PRIMARY KEY REFERENCES videos(id) ON DELETE CASCADE,
    caption_fold TEXT NOT NULL
);

-- The folded captions stored so far, carried over as they are.
DO $carry$
BEGIN
    IF EXISTS (SELECT 1 FROM information_schema.columns
               WHERE table_schema = current_schema() AND table_name = 'videos'
                 AND column_name = 'caption_fold') THEN
        INSERT INTO video_search (video_id, caption_fold)
        SELECT id, caption_fold FROM videos
        ON CONFLICT (video_id) DO NOTHING;
        ALTER TABLE videos DROP COLUMN caption_fold;
    END IF;
END
$carry$;

-- New videos: one statement folds the captions of all rows the writing
-- statement inserted (a deep scan inserts thousands).
CREATE OR REPLACE FUNCTION video_search_new_videos() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    INSERT INTO video_search (video_id, caption_fold)
    SELECT c.id, velmora_fold(c.caption) FROM changed c;
    RETURN NULL;
END
$$;

-- A changed caption, whatever statement changed it. The trigger's WHEN
-- condition is checked for each updated row before anything is queued,
-- so an update that keeps the caption (a rescan, counters only) costs one
-- comparison.
CREATE OR REPLACE FUNCTION video_search_caption() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    UPDATE video_search SET caption_fold = velmora_fold(NEW.caption) WHERE video_id = NEW.id;
    RETURN NULL;
END
$$;

CREATE OR REPLACE TRIGGER video_search_ins AFTER INSERT ON videos
    REFERENCING NEW TABLE AS changed
    FOR EACH STATEMENT EXECUTE FUNCTION video_search_new_videos();
CREATE OR REPLACE TRIGGER video_search_upd AFTER UPDATE OF caption ON videos
    FOR EACH ROW WHEN (OLD.caption IS DISTINCT FROM NEW.caption)
    EXECUTE FUNCTION video_search_caption();

-- Videos that had no folded caption yet (none, unless the column was
-- missing).
INSERT INTO video_search (video_id, caption_fold)
SELECT v.id, velmora_fold(v.caption) FROM videos v
WHERE NOT EXISTS (SELECT 1 FROM video_search s WHERE s.video_id = v.id);

-- The trigram index keeps its name: it is still the index of the videos'
-- folded captions, and the search falls back to a scan where the server
-- has no pg_trgm, as before. It keeps GIN's pending list: new captions
-- are merged into the index in batches (by a vacuum, or once the list is
-- full), several times cheaper for a deep scan than adding each caption's
-- trigrams one by one.
DO $trgm$
BEGIN
    CREATE EXTENSION IF NOT EXISTS pg_trgm;
    CREATE INDEX IF NOT EXISTS videos_caption_fold_idx ON video_search USING gin (caption_fold gin_trgm_ops);
EXCEPTION WHEN OTHERS THEN
    RAISE NOTICE 'no trigram index for the video search: %', SQLERRM;
END
$trgm$;

-- The velocity order's refresh keeps its plan for the life of the
-- connection instead of planning its statement again on every call (a
-- SQL function is planned anew for each call: most of the cost of storing
-- a short listing, which calls it up to three times). The plan is the
-- generic one, made with sequential scans off: the ids come as one array
-- parameter, so it probes the videos' primary key and one snapshot per
-- video whatever the tables' statistics say (a sequential scan filtered by
-- an array parameter compares every row with every id). No JIT either:
-- with sequential scans off an estimate can look large, and compiling
-- costs more than running. An empty list of ids (a statement that changed
-- nothing) does nothing.
CREATE OR REPLACE FUNCTION video_velocity_order_refresh(ids BIGINT[]) RETURNS void
LANGUAGE plpgsql
SET plan_cache_mode = force_generic_plan
SET enable_seqscan = off
SET jit = off
AS $$
BEGIN
    IF cardinality(ids) = 0 THEN
        RETURN;
    END IF;
    INSERT INTO video_velocity_order AS o (video_id, like_velocity)
    SELECT vv.video_id, COALESCE(vv.like_velocity, 0)
    FROM video_velocity vv
    WHERE vv.video_id = ANY (ids)
    ON CONFLICT (video_id) DO UPDATE SET like_velocity = EXCLUDED.like_velocity
    WHERE o.like_velocity IS DISTINCT FROM EXCLUDED.like_velocity;
END
$$;
